#pragma once

#include <QObject>

class QLayout;
class QSize;
class QWidget;

//! Keeps a window at the size it is designed at, whatever the window system asks of it: a
//! maximised or fullscreen state (a caption bar's button, a keyboard shortcut of the desktop) is
//! turned back to the normal state. UI thread only.
//!
//! On X11 the window's minimum and maximum sizes are the designed size, so the window manager
//! offers neither resizing nor maximising. A Wayland compositor may still configure a maximised
//! or fullscreen size (through a keyboard shortcut of its own, say), and a window that
//! acknowledges such a state must take its size or the compositor ends the connection; so there
//! the maximum stays open, the window takes the size for the moment it is in that state, and its
//! controls keep their places at the top left.
class FixedWindowSize : public QObject {
  Q_OBJECT

 public:
  //! A window whose layout computes the designed size.
  FixedWindowSize(QWidget& window, QLayout& layout);
  //! A window without a layout, designed at `designed` inside its contents margins.
  FixedWindowSize(QWidget& window, QSize designed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit FixedWindowSize(QWidget& window);
  static bool maximumMustStayOpen();

  QWidget& window_;
};
