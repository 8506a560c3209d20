#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

class QWidget;

//! Centres a window on the screen by its outer size, frame and caption bar included. On X11 the
//! window manager puts the frame around a window only when it maps it, so before the first showing
//! the outer size is not known yet: the window is placed by the size known then and placed once
//! more when it is first exposed, framed, on the screen. UI thread only.
class FrameCentring : public QObject {
  Q_OBJECT

 public:
  //! Where the outer top-left goes for this screen size and outer size.
  using Placement = QPoint (*)(QSize screen, QSize outer);
  //! The two windows' designs centre with different arithmetic, and one pixel shows it:
  //! the main window's: half the screen less half the window, in fractions, rounded to the
  //! nearest pixel (halves to the even one);
  static QPoint halvesRounded(QSize screen, QSize outer);
  //! the device dialog's: the screen less the window, halved with the remainder dropped.
  static QPoint differenceHalved(QSize screen, QSize outer);

  FrameCentring(QWidget& window, Placement place);

  //! Places the window now and again at its next exposure.
  void centre();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeByKnownOuterSize();
  void stopWatching();

  QWidget& window_;
  Placement place_;
};
