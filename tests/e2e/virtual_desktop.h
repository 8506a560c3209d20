#pragma once

// A private X display (Xvfb) for driving a real window as a person would: xdotool types, clicks
// and finds windows, xclip reads the clipboard.

#include "tests/support/child_process.h"
#include "tests/support/temp_files.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sonvue_test {

using namespace std::chrono_literals;

class VirtualDesktop {
 public:
  //! Starts Xvfb on a free display and makes it this process's (and its children's) DISPLAY,
  //! with a runtime directory of its own.
  VirtualDesktop();
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  bool ready() const { return ready_; }

  //! Runs a tool (xdotool, xclip) to its end and returns what it printed; nullopt when it failed.
  std::optional<std::string> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s);

  //! The first shown window whose name matches the regular expression, once there is one; "" when none
  //! came within the timeout.
  std::string waitForWindow(const std::string& nameRegex, std::chrono::milliseconds timeout = 20s);
  bool windowExists(const std::string& nameRegex);
  std::string windowName(const std::string& window);

  //! Gives the window the keyboard focus, then sends key presses ("Tab", "alt+o", "ctrl+a").
  void keys(const std::string& window, const std::vector<std::string>& keys);
  void type(const std::string& window, const std::string& text);
  //! A left click at a point of the window, in pixels from its top-left corner.
  void click(const std::string& window, int x, int y);
  //! Window height in pixels.
  int height(const std::string& window);

  //! Sends the keys that copy something in the window ("ctrl+a", "ctrl+c") and returns what the
  //! clipboard then holds.
  std::string copy(const std::string& window, const std::vector<std::string>& copyKeys);

 private:
  sonvue_test::TempFiles files_;
  std::string tempFile_;
  std::string runtimeDir_;
  sonvue_test::ChildProcess xvfb_;
  bool ready_ = false;
};

}  // namespace sonvue_test
