#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

namespace sonvue_test {

//! What the Wayland compositor of run_with_wayland_compositor.sh shows, and its pointer: the
//! compositor draws its output into a window at the top left of a virtual X screen and takes its
//! pointer from that screen's. A Wayland client cannot learn where its windows are; this finds
//! them on the screen by what they draw.
class CompositorScreen {
 public:
  //! The screen the runner names, or none (X11, or a compositor without one).
  static std::optional<CompositorScreen> fromEnvironment();

  //! The screen's pixels now.
  QImage capture() const;
  //! Where the top left of a window that looks like `drawn` is on the screen, found by the row
  //! `row` of `drawn`; none while the screen does not show that row.
  std::optional<QPoint> find(const QImage& drawn, int row) const;
  //! Runs xdotool on the screen, e.g. {"mousemove", "10", "20"}; false when it fails.
  bool pointer(const QStringList& xdotoolArguments) const;

 private:
  explicit CompositorScreen(QString display) : display_(std::move(display)) {}

  QString display_;
};

}  // namespace sonvue_test
