#pragma once

#include <QCoreApplication>

#include <functional>
#include <string>
#include <vector>

#include "messages/monitor_host.h"

namespace testsupport {

//! The main window as the message path sees it: options as plain fields (the defaults are the
//! window's at start, with the display on), the display lines and caption recorded, and Qt's real
//! event pump behind PumpUiEvents. `duringYield` runs inside every yield; `closed` makes every
//! later yield report a closed window.
class FakeHost : public MonitorHost {
 public:
  bool noNotes = true;
  bool noReset = false;
  bool noDebug = false;
  bool check1 = true;
  bool closed = false;
  int yields = 0;
  std::string caption = "MIDI Input Monitor";
  std::vector<std::string> lines;
  std::function<void()> duringYield;

  bool NoNotesChecked() const override { return noNotes; }
  bool NoResetChecked() const override { return noReset; }
  bool NoDebugChecked() const override { return noDebug; }
  bool Check1Checked() const override { return check1; }
  void appendDisplayLine(std::string_view line) override { lines.emplace_back(line); }
  void setCaption(std::string_view text) override { caption = text; }
  bool runPendingEvents() override {
    ++yields;
    QCoreApplication::processEvents();
    if (duringYield) duringYield();
    return !closed;
  }
};

}  // namespace testsupport
