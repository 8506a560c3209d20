#include "sonvue_program.h"

#include <fstream>
#include <thread>

namespace sonvue_test {

using sonvue_test::waitUntil;

namespace {

const std::string kDialog = "^MIDI Devices$";
const std::string kMainWindow = "^MIDI Input Monitor$";
const std::string kErrorBox = "^Sonvue$";
constexpr int kTwipsPerPixel = 15;
constexpr int kClientHeightTwips = 6195;
// A popup menu opens after its key press has been handled; the next key must reach it.
constexpr auto kMenuOpening = 300ms;
// A person reads a message box before closing it.
constexpr auto kReadingTime = 1s;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

SonvueProgram::SonvueProgram(VirtualDesktop& desktop, const std::vector<std::string>& command) : desktop_(desktop) {
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  process_ = sonvue_test::ChildProcess(command);
}

bool SonvueProgram::chooseDevices(const std::string& input, const std::string& output) {
  const std::string dialog = desktop_.waitForWindow(kDialog);
  if (dialog.empty()) return false;
  // At the first showing the focus is in the input list; Tab goes on to the output list.
  desktop_.type(dialog, input);
  desktop_.keys(dialog, {"Tab"});
  desktop_.type(dialog, output);
  return pressOk(dialog);
}

bool SonvueProgram::confirmDevices() {
  const std::string dialog = desktop_.waitForWindow(kDialog);
  return !dialog.empty() && pressOk(dialog);
}

bool SonvueProgram::pressOk(const std::string& dialog) {
  desktop_.click(dialog, (6400 + 502) / kTwipsPerPixel, (240 + 187) / kTwipsPerPixel);
  return waitUntil([&] { return !desktop_.windowExists(kDialog); }, 10s);
}

bool SonvueProgram::waitForMainWindow() {
  mainWindow_ = desktop_.waitForWindow(kMainWindow);
  return !mainWindow_.empty();
}

void SonvueProgram::menu(const std::string& menuKey, const std::string& itemKey) {
  desktop_.keys(mainWindow_, {"alt+" + menuKey});
  std::this_thread::sleep_for(kMenuOpening);
  desktop_.keys(mainWindow_, {itemKey});
}

void SonvueProgram::openMidiSetup() { menu("f", "s"); }
void SonvueProgram::togglePreventDuplicates() { menu("o", "p"); }
void SonvueProgram::toggleDisableResets() { menu("o", "d"); }
void SonvueProgram::exit() { menu("f", "x"); }

bool SonvueProgram::close() { return desktop_.run({SONVUE_E2E_CLOSE_WINDOW, mainWindow_}).has_value(); }

void SonvueProgram::clickTwips(int x, int y) {
  // The menu bar sits above the client area, whose height is fixed by the design.
  const int menuBar = desktop_.height(mainWindow_) - kClientHeightTwips / kTwipsPerPixel;
  desktop_.click(mainWindow_, x / kTwipsPerPixel, menuBar + y / kTwipsPerPixel);
}

// Points inside the controls of the window's design (twips).
void SonvueProgram::toggleDisplay() { clickTwips(120 + 200, 5760 + 127); }
void SonvueProgram::clearDisplay() { clickTwips(3120 + 1147, 5760 + 187); }

std::vector<std::string> SonvueProgram::displayLines() {
  clickTwips(2700, 480 + 2500);  // into Text1
  return splitLines(desktop_.copy(mainWindow_, {"ctrl+a", "ctrl+c"}));
}

std::string SonvueProgram::captionAfterClick() {
  clickTwips(2650, 5900);  // between "Display Midi Input?" and the Clear button
  std::string caption;
  waitUntil([&] {
    caption = desktop_.windowName(mainWindow_);
    return caption != "MIDI Input Monitor";
  }, 5s);
  waitUntil([&] { return desktop_.windowName(mainWindow_) == "MIDI Input Monitor"; }, 10s);
  return caption == "MIDI Input Monitor" ? std::string() : caption;
}

bool SonvueProgram::errorBoxShown() { return desktop_.windowExists(kErrorBox); }

bool SonvueProgram::dismissErrorBox(std::chrono::milliseconds timeout) {
  const std::string box = desktop_.waitForWindow(kErrorBox, timeout);
  if (box.empty()) return false;
  std::this_thread::sleep_for(kReadingTime);
  // A key pressed the moment a box appears can come before the box takes the focus: press again,
  // as a person would.
  // Another report may be waiting to show in a box of its own the moment this one closes.
  for (int attempt = 0; attempt < 5; ++attempt) {
    desktop_.keys(box, {"Return"});
    if (waitUntil([&] { return desktop_.windowName(box).empty(); }, 2s)) return true;
  }
  return false;
}

int SonvueProgram::dismissErrorBoxes(std::chrono::milliseconds timeout) {
  int boxes = 0;
  while (dismissErrorBox(boxes == 0 ? timeout : 2s)) ++boxes;
  return boxes;
}

long SonvueProgram::peakMemoryKiB() const {
  std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace sonvue_test
