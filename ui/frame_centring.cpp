#include "ui/frame_centring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

QPoint FrameCentring::halvesRounded(QSize screen, QSize outer) {
  const double top = screen.height() / 2.0 - outer.height() / 2.0;
  const double left = screen.width() / 2.0 - outer.width() / 2.0;
  return {static_cast<int>(std::nearbyint(left)), static_cast<int>(std::nearbyint(top))};
}

QPoint FrameCentring::differenceHalved(QSize screen, QSize outer) {
  return {(screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2};
}

FrameCentring::FrameCentring(QWidget& window, Placement place)
    : QObject(&window), window_(window), place_(place) {}

void FrameCentring::centre() {
  placeByKnownOuterSize();
  // The native window exists from the first showing on; its exposure is watched from there.
  window_.installEventFilter(this);
  if (QWindow* native = window_.windowHandle()) native->installEventFilter(this);
}

bool FrameCentring::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show && window_.windowHandle()) {
    window_.windowHandle()->installEventFilter(this);
  } else if (watched == window_.windowHandle() && event->type() == QEvent::Expose &&
             window_.windowHandle()->isExposed()) {
    stopWatching();
    placeByKnownOuterSize();
  }
  return QObject::eventFilter(watched, event);
}

void FrameCentring::placeByKnownOuterSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame as the native window knows it (none before the window exists). The window is
  // placed by its client area: QWidget::move reads the frame from a copy that may lag behind.
  const QWindow* native = window_.windowHandle();
  const QMargins frame = native ? native->frameMargins() : QMargins();
  const QPoint outerTopLeft = place_(screen->geometry().size(), window_.size().grownBy(frame));
  window_.setGeometry(QRect(outerTopLeft + QPoint(frame.left(), frame.top()), window_.size()));
}

void FrameCentring::stopWatching() {
  window_.removeEventFilter(this);
  if (QWindow* native = window_.windowHandle()) native->removeEventFilter(this);
}
