/*
 * Locates a window on an X screen by its pixels and drives that screen's pointer through xdotool.
 * Only the display name is kept between calls: each capture opens its own connection, and each
 * find searches a fresh capture. Failures come back as an empty optional, a null image or false.
 */
#include "tests/wm/compositor_screen.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace sonvue_test {

// An unset variable and an empty one both mean that there is no screen.
std::optional<CompositorScreen> CompositorScreen::fromEnvironment() {
  const QString display = qEnvironmentVariable("SONVUE_TEST_POINTER_DISPLAY");
  if (display.isEmpty()) return std::nullopt;
  return CompositorScreen(display);
}

QImage CompositorScreen::capture() const {
  const QByteArray name = display_.toLocal8Bit();
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(name.constData(), nullptr),
                                                                          &xcb_disconnect);
  // xcb_connect returns a connection object even when it fails, so failure shows only here, and
  // the object still has to be disconnected.
  if (xcb_connection_has_error(connection.get())) return {};
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(connection.get(),
                          xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                        screen->width_in_pixels, screen->height_in_pixels, ~0u),
                          nullptr),
      &std::free);
  // A 24-bit screen keeps a pixel in 32 bits, blue first: QImage's RGB32 on a little-endian machine.
  if (!image || image->depth != 24) return {};
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  // Keeps the row copies below inside the reply: a 1024 by 768 screen needs 3145728 bytes, and a
  // shorter reply gives a null image.
  if (xcb_get_image_data_length(image.get()) < width * height * 4) return {};
  QImage copy(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    std::memcpy(copy.scanLine(y), xcb_get_image_data(image.get()) + static_cast<std::ptrdiff_t>(y) * width * 4,
                static_cast<std::size_t>(width) * 4);
  return copy;
}

// Compares a single row over the window's full width, so other rows may be covered or differ. Rows
// are scanned from the top, each from the left, and the first match wins; the chosen row should
// therefore look like nothing else on the screen.
std::optional<QPoint> CompositorScreen::find(const QImage& window, int row) const {
  const QImage drawn = window.convertToFormat(QImage::Format_RGB32);
  const QImage screen = capture();
  if (screen.isNull() || row >= drawn.height() || drawn.width() > screen.width()) return std::nullopt;
  const auto* wanted = reinterpret_cast<const QRgb*>(drawn.constScanLine(row));
  const auto rowBytes = static_cast<std::size_t>(drawn.width()) * sizeof(QRgb);
  // y is where the wanted row would lie, limited so that the whole window fits on the screen. With
  // a screen 768 high, a window 300 high and row 10, y runs from 10 to 478, which puts the
  // window's top at 0 to 468.
  for (int y = row; y < screen.height() - (drawn.height() - row) + 1; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
    for (int x = 0; x + drawn.width() <= screen.width(); ++x) {
      // Testing the first pixel spares most positions the full row comparison.
      if (line[x] == wanted[0] && std::memcmp(line + x, wanted, rowBytes) == 0) return QPoint(x, y - row);
    }
  }
  return std::nullopt;
}

// Blocks until xdotool ends, for at most QProcess's default 30 seconds, without running the
// caller's event loop. DISPLAY is replaced for the child process alone.
bool CompositorScreen::pointer(const QStringList& xdotoolArguments) const {
  QProcess xdotool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display_);
  xdotool.setProcessEnvironment(environment);
  xdotool.start(QStringLiteral("xdotool"), xdotoolArguments);
  return xdotool.waitForFinished() && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

}  // namespace sonvue_test
