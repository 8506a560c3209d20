#include <QApplication>

#include <exception>
#include <optional>
#include <string>

#include "messages/piano1.h"
#include "app/desktop_start.h"
#include "backends/system_backend.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  const auto app = startOnTheDesktopsDisplay(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonvue"));
  QApplication::setDesktopFileName(QStringLiteral("org.sonvue.Sonvue"));
  // The process ends when the main window is unloaded, and only then.
  QApplication::setQuitOnLastWindowClosed(false);

  PIANO1 state;
  const auto backend = PortkitLib::makeSystemBackend();
  // The device dialog only says "No MIDI system found"; a terminal gets the whole reason.
  if (const std::string reason = backend->unavailableReason(); !reason.empty()) qWarning("%s", reason.c_str());
  // Building the window fails only where the system refuses what its ports need at start (a
  // descriptor to wake the window with, memory for their buffers): the reason goes to the
  // terminal instead of an abort.
  std::optional<Form1> form;
  try {
    form.emplace(state, *backend);
  } catch (const std::exception& e) {
    qCritical("Sonvue cannot start: %s", e.what());
    return 1;
  }
  form->Form_Load();
  if (form->isUnloaded()) return 0;
  return QApplication::exec();
}
