/*
 * Creates the QApplication while a temporary handler stores Qt's messages in a shared list. A
 * fatal message ends the process with a sentence built from the display variables. Otherwise the
 * previous handler is put back and the stored messages are printed in order.
 */
#include "app/desktop_start.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

QStringList heldBack;

// With DISPLAY set to ":0" this gives "DISPLAY=:0"; an unset and an empty variable both give
// "DISPLAY not set".
QString described(const char* variable) {
  const QByteArray value = qgetenv(variable);
  return QString::fromLatin1(variable) +
         (value.isEmpty() ? QStringLiteral(" not set") : QStringLiteral("=") + QString::fromLocal8Bit(value));
}

[[noreturn]] void endWithoutADisplay() {
  const QString sentence =
      qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
          ? QStringLiteral("Sonvue cannot start: Qt could not open the platform that %1 asks for (%2, %3)")
                .arg(described("QT_QPA_PLATFORM"), described("WAYLAND_DISPLAY"), described("DISPLAY"))
          : QStringLiteral("Sonvue cannot start: it reached no Wayland compositor (%1; Qt's Wayland plugin is in "
                           "the package qt6-wayland) and no X server (%2)")
                .arg(described("WAYLAND_DISPLAY"), described("DISPLAY"));
  std::fprintf(stderr, "%s.\n", qPrintable(sentence));
  // std::_Exit() need not flush stdio buffers, so the sentence is pushed out first.
  std::fflush(stderr);
  // Qt is half set up inside QApplication's constructor: no destructors, no atexit handlers.
  std::_Exit(1);
}

void holdBackOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's only fatal message before a display has opened is that no platform could start.
  if (type == QtFatalMsg) endWithoutADisplay();
  heldBack.append(qFormatLogMessage(type, context, message));
}

}  // namespace

std::unique_ptr<QApplication> startOnTheDesktopsDisplay(int& argc, char** argv) {
  const QtMessageHandler previous = qInstallMessageHandler(holdBackOrEnd);
  auto application = std::make_unique<QApplication>(argc, argv);
  // Put back before anything else runs, so that a later fatal message is not reported as a missing
  // display.
  qInstallMessageHandler(previous);
  for (const QString& message : std::as_const(heldBack)) std::fprintf(stderr, "%s\n", qPrintable(message));
  heldBack.clear();
  return application;
}
