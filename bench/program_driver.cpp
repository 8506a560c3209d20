// sonvue-bench-program: the program as app/main.cpp builds it, on the machine's MIDI system, with
// the device dialog answered by the benchmark instead of a person.
//
//   program_driver --input NAME --output NAME [--display]
//
// NAME is an entry's text in the dialog's lists ("Sonvue In" and "Sonvue Out" are the program's
// own ports). --display checks "Display Midi Input?". Runs until SIGTERM or SIGINT, then ends as
// the program does when its window is closed. Each error box the program shows is printed on
// stderr as "error box: TEXT" (and left open), so that a run can tell what the user would have
// been told. At its end, on JACK, it prints "messages that missed their turn: N": how many
// forwarded messages went out later than one period after they arrived.

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QEvent>

#include <QSocketNotifier>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "backends/jack/jack_backend.h"
#include "backends/system_backend.h"
#include "device_dialog_driver.h"
#include "messages/piano1.h"
#include "tests/support/tool_options.h"
#include "ui/form1.h"

namespace {

// Reports each error box as it is shown. An event filter rather than a timer that looks for
// boxes: the program's idle CPU is measured with this driver, and must not include its wake-ups.
class ErrorBoxReporter : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        std::fprintf(stderr, "error box: %s\n", box->text().simplified().toLocal8Bit().constData());
        std::fflush(stderr);
      }
    return false;
  }
};

// SIGTERM and SIGINT reach the event loop through a pipe: a handler may only write to it.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_stopPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  bool display = false;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv,
                                    {ToolOption::text("input", input), ToolOption::text("output", output),
                                     ToolOption::flag("display", display)})) {
    std::fprintf(stderr, "usage: program_driver --input NAME --output NAME [--display]\n");
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonvue"));
  QApplication::setQuitOnLastWindowClosed(false);
  ErrorBoxReporter boxReporter;
  app.installEventFilter(&boxReporter);
  PIANO1 state;
  const auto backend = PortkitLib::makeSystemBackend();
  Form1 form(state, *backend);
  bench::answerDeviceDialog(QString::fromLocal8Bit(input.c_str()), QString::fromLocal8Bit(output.c_str()));
  form.Form_Load();
  form.findChild<QCheckBox*>(QStringLiteral("Check1"))->setChecked(display);

  if (::pipe(g_stopPipe) != 0) return 1;
  QSocketNotifier stopNotifier(g_stopPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGINT, onStopSignal);
  const int status = QApplication::exec();
  if (const auto* jack = dynamic_cast<const PortkitLib::JackBackend*>(backend.get()))
    std::fprintf(stderr, "messages that missed their turn: %llu\n", static_cast<unsigned long long>(jack->missedTurns()));
  return status;
}
