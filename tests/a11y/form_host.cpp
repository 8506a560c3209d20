// The program as a screen reader meets it, over an in-memory MIDI system: the device dialog
// first, with "Keys" and "Synth" preselected so that Ok opens both ports, then the main window.
// Each line on standard input is one MIDI message in hex that "Keys" plays.
#include <QApplication>
#include <QSocketNotifier>

#include <iostream>
#include <string>

#include "messages/piano1.h"
#include "tests/support/in_memory_backend.h"
#include "tests/support/midi_hex.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  PortkitLib::InMemoryBackend backend({"Keys"}, {"Synth"});
  PIANO1 state;
  state.InDeviceName = "Keys";
  state.OutDeviceName = "Synth";
  Form1 form(state, backend);

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      input.setEnabled(false);
      return;
    }
    if (const auto bytes = sonvue_test::parseHexLine(line); bytes && !bytes->empty())
      backend.pushInput("Keys", std::string(bytes->begin(), bytes->end()));
  });

  form.Form_Load();
  if (form.isUnloaded()) return 0;
  return QApplication::exec();
}
