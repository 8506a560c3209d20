#pragma once

// The real program, started under the virtual desktop and used only the way a person uses it:
// keys and clicks in, window captions, the clipboard and message boxes out.

#include "virtual_desktop.h"

#include <optional>
#include <string>
#include <vector>

namespace sonvue_test {

class SonvueProgram {
 public:
  SonvueProgram(VirtualDesktop& desktop, const std::string& binary) : SonvueProgram(desktop, std::vector{binary}) {}
  //! A command that starts the program, such as the demo; running() and waitForExit() are then
  //! about the command.
  SonvueProgram(VirtualDesktop& desktop, const std::vector<std::string>& command);

  //! In the "MIDI Devices" dialog at its first showing: types the start of each device's name into
  //! its closed list, which selects the first entry that starts so, and clicks Ok. False when the
  //! dialog did not show or did not close.
  bool chooseDevices(const std::string& input, const std::string& output);
  //! In the dialog shown again by "MIDI Setup": clicks Ok, which reopens the devices chosen before.
  bool confirmDevices();
  //! Waits for the main window after the dialog; false when it did not show.
  bool waitForMainWindow();

  void openMidiSetup();           // File > MIDI Setup
  void togglePreventDuplicates();  // Options > Prevent Duplicate Notes?
  void toggleDisableResets();      // Options > Disable GM/XG/GS Resets?
  void toggleDisplay();            // the check box "Display Midi Input?"
  void clearDisplay();             // the button "Clear Midi In Display"
  void exit();                     // File > Exit
  //! The window's close button, as a window manager reports it.
  bool close();

  //! The display text as a person gets it: select all, copy, paste elsewhere; split into lines.
  std::vector<std::string> displayLines();
  //! Clicks the window's free area and returns the caption shown then; waits a while for the
  //! caption to be back to normal. Empty when the caption did not change.
  std::string captionAfterClick();
  //! Waits for the error box titled "Sonvue" and closes it with Return; false when none showed
  //! within the timeout. (Qt lets a person copy a message box's text on Windows only.)
  bool dismissErrorBox(std::chrono::milliseconds timeout = 10s);
  //! Closes every error box that shows, one after another, waiting `timeout` for the first and
  //! two seconds for each next one; returns how many there were.
  int dismissErrorBoxes(std::chrono::milliseconds timeout = 10s);
  bool errorBoxShown();

  bool running() { return !process_.wait(0ms).has_value(); }
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 30s) { return process_.wait(timeout); }
  //! Peak resident memory so far, in KiB (0 once ended).
  long peakMemoryKiB() const;

 private:
  bool pressOk(const std::string& dialog);
  void menu(const std::string& menuKey, const std::string& itemKey);
  //! A point of the window's client area, given in twips as in the window's design.
  void clickTwips(int x, int y);

  VirtualDesktop& desktop_;
  sonvue_test::ChildProcess process_;
  std::string mainWindow_;
};

}  // namespace sonvue_test
