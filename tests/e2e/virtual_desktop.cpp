#include "virtual_desktop.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sonvue_test {

using sonvue_test::ChildProcess;
using sonvue_test::waitUntil;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

VirtualDesktop::VirtualDesktop() : tempFile_(files_.path("tool.out")), runtimeDir_(files_.path("runtime")) {
  // A desktop session's own runtime directory, private to its user, as Qt expects.
  std::filesystem::create_directory(runtimeDir_);
  std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  // No session bus: without this, libdbus would try to start one bound to the display.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // Xvfb picks a free display and writes its number to the descriptor given (here its stdout).
  // Without -noreset it starts afresh whenever its last client leaves, as each xdotool call does,
  // and a program connecting just then is turned away.
  const std::string displayFile = files_.path("display");
  xvfb_ = ChildProcess({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                       displayFile, /*quietStderr=*/true);
  std::string number;
  waitUntil([&] {
    number = readAll(displayFile);
    return number.find('\n') != std::string::npos || xvfb_.wait(0ms);
  }, 20s);
  std::filesystem::remove(displayFile);
  number = firstLine(number);
  if (number.empty()) return;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ready_ = waitUntil([&] { return run({"xdotool", "getdisplaygeometry"}).has_value(); }, 20s);
}

VirtualDesktop::~VirtualDesktop() {
  xvfb_.signal(SIGTERM);
  xvfb_.wait(10s);
}

std::optional<std::string> VirtualDesktop::run(const std::vector<std::string>& argv,
                                               std::chrono::milliseconds timeout) {
  ChildProcess tool(argv, tempFile_, /*quietStderr=*/true);
  const auto status = tool.wait(timeout);
  if (status != 0) return std::nullopt;
  return readAll(tempFile_);
}

std::string VirtualDesktop::waitForWindow(const std::string& nameRegex, std::chrono::milliseconds timeout) {
  std::string window;
  waitUntil([&] {
    window = firstLine(run({"xdotool", "search", "--onlyvisible", "--name", nameRegex}).value_or(""));
    return !window.empty();
  }, timeout);
  return window;
}

bool VirtualDesktop::windowExists(const std::string& nameRegex) {
  return !run({"xdotool", "search", "--onlyvisible", "--name", nameRegex}).value_or("").empty();
}

std::string VirtualDesktop::windowName(const std::string& window) {
  return firstLine(run({"xdotool", "getwindowname", window}).value_or(""));
}

void VirtualDesktop::keys(const std::string& window, const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", window, "key", "--delay", "40"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  run(argv);
}

void VirtualDesktop::type(const std::string& window, const std::string& text) {
  run({"xdotool", "windowfocus", "--sync", window, "type", "--delay", "40", text});
}

void VirtualDesktop::click(const std::string& window, int x, int y) {
  run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

int VirtualDesktop::height(const std::string& window) {
  // "WIDTH=365\nHEIGHT=432\n..." with --shell.
  const std::string shell = run({"xdotool", "getwindowgeometry", "--shell", window}).value_or("");
  const auto at = shell.find("HEIGHT=");
  return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + 7);
}

std::string VirtualDesktop::copy(const std::string& window, const std::vector<std::string>& copyKeys) {
  // The program answers the key press when it gets to it: the clipboard holds a text of ours
  // until then.
  const std::string placeholder = "(nothing copied yet)";
  {
    std::ofstream(tempFile_ + ".placeholder") << placeholder;
  }
  run({"xclip", "-selection", "clipboard", "-i", tempFile_ + ".placeholder"});
  std::filesystem::remove(tempFile_ + ".placeholder");
  keys(window, copyKeys);
  std::string text = placeholder;
  waitUntil([&] {
    text = run({"xclip", "-o", "-selection", "clipboard"}).value_or(placeholder);
    return text != placeholder;
  }, 20s);
  return text == placeholder ? std::string() : text;
}

}  // namespace sonvue_test
