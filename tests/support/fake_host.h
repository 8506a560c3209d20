#pragma once

#include <QCoreApplication>

#include <functional>
#include <string>
#include <vector>

#include "messages/monitor_host.h"

namespace sonvue_test {

//! The main window as the message path sees it: options as plain fields (the defaults are the
//! window's at start, with the display on), the display lines and caption recorded, and Qt's real
//! event pump behind PumpUiEvents. `duringYield` runs inside every yield; `closed` makes every
//! later yield report a closed window.
class FakeHost : public MonitorHost {
 public:
  bool duplicatesPrevented = true;
  bool resetsDropped = false;
  bool duplicatesInCaption = false;
  bool inputShown = true;
  bool closed = false;
  int yields = 0;
  std::string caption = "MIDI Input Monitor";
  std::vector<std::string> lines;
  std::function<void()> duringYield;

  bool preventDuplicates() const override { return duplicatesPrevented; }
  bool dropResets() const override { return resetsDropped; }
  bool showDuplicatesInCaption() const override { return duplicatesInCaption; }
  bool showInput() const override { return inputShown; }
  void appendDisplayLine(std::string_view line) override { lines.emplace_back(line); }
  void setCaption(std::string_view text) override { caption = text; }
  bool runPendingEvents() override {
    ++yields;
    QCoreApplication::processEvents();
    if (duringYield) duringYield();
    return !closed;
  }
};

}  // namespace sonvue_test
