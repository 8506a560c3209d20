/*
 * Sets a window's size limits at construction, then watches its state through an event filter. The
 * watcher is the window's child and is deleted with it. Both public constructors delegate to the
 * private one, which installs the filter before any sizing.
 */
#include "ui/fixed_window_size.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QTimer>
#include <QWidget>

FixedWindowSize::FixedWindowSize(QWidget& window) : QObject(&window), window_(window) {
  window.installEventFilter(this);
}

FixedWindowSize::FixedWindowSize(QWidget& window, QLayout& layout) : FixedWindowSize(window) {
  layout.setSizeConstraint(maximumMustStayOpen() ? QLayout::SetMinimumSize : QLayout::SetFixedSize);
  // Makes the layout set the minimum size now, since the next line reads it.
  layout.activate();
  window.resize(window.minimumSize());
}

FixedWindowSize::FixedWindowSize(QWidget& window, QSize designed) : FixedWindowSize(window) {
  // Margins must be final by now: 400 by 300 with a top margin of 30 becomes 400 by 330.
  const QSize size = designed.grownBy(window.contentsMargins());
  if (maximumMustStayOpen())
    window.setMinimumSize(size);
  else
    window.setFixedSize(size);
  window.resize(size);
}

bool FixedWindowSize::maximumMustStayOpen() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool FixedWindowSize::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::WindowStateChange &&
      (window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
    // After the state has been answered: asking for the normal state from within the change
    // would cross the window system's own handling of it.
    QTimer::singleShot(0, &window_, [this] {
      // Other flags, such as minimised, stay. The state change this causes finds neither flag set,
      // so it schedules nothing further.
      window_.setWindowState(window_.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    });
  }
  return QObject::eventFilter(watched, event);
}
