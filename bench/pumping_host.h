#pragma once

// A MonitorHost for the message path without the main window: the options are fixed and the
// event pump is Qt's real one. Display lines are counted and dropped, so only the path is timed.

#include <QCoreApplication>

#include <cstddef>

#include "messages/monitor_host.h"

namespace bench {

class PumpingHost : public MonitorHost {
 public:
  bool display = false;
  std::size_t linesShown = 0;

  bool preventDuplicates() const override { return true; }
  bool dropResets() const override { return false; }
  bool showDuplicatesInCaption() const override { return false; }
  bool showInput() const override { return display; }
  void appendDisplayLine(std::string_view) override { ++linesShown; }
  void setCaption(std::string_view) override {}
  bool runPendingEvents() override {
    QCoreApplication::processEvents();
    return true;
  }
};

}  // namespace bench
