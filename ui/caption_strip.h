#pragma once

#include <QWidget>

class QAbstractButton;

//! The caption bar of a window whose frame the program draws itself: a strip across the top of
//! the window with its current caption and, where the window asks for it
//! (Qt::WindowCloseButtonHint), a close button; no other button. Pressing the strip lets the
//! window system move the window with the pointer; a double click does nothing. Drawn in the
//! desktop's palette and caption font, dimmed while the window is not active. UI thread only.
//!
//! Used where Qt's own caption bar would show buttons a window does not ask for: Qt 6.4 draws
//! minimise, maximise and close on every window of a Wayland session that leaves the frame to
//! the program (GNOME's, weston's).
class CaptionStrip : public QWidget {
  Q_OBJECT

 public:
  //! On a Wayland session makes `window` frameless and puts a strip at its top; elsewhere (X11,
  //! where the window manager draws the frame the window asks for) leaves it as it is. Call once
  //! its controls are placed and before its size is fixed: they move down below the strip, and
  //! its contents margins leave the strip's height free at the top.
  static void addOnWayland(QWidget& window);

  //! The close button, or null for a window without one.
  QAbstractButton* closeButton() const { return closeButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  explicit CaptionStrip(QWidget& window);
  void makeRoomAtTheTop();
  void placeAtTheTop();

  QWidget& window_;
  QAbstractButton* closeButton_ = nullptr;
};
