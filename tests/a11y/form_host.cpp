// The program as a screen reader meets it, over an in-memory MIDI system: the device dialog
// first, with "Keys" and "Synth" preselected so that Ok opens both ports, then the main window.
// Each line on standard input is one MIDI message in hex that "Keys" plays.
#include <QApplication>
#include <QSocketNotifier>

#include <unistd.h>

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

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string unread;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      input.setEnabled(false);
      return;
    }
    unread.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = unread.find('\n')) != std::string::npos; unread.erase(0, end + 1)) {
      if (const auto bytes = sonvue_test::parseHexLine(unread.substr(0, end)); bytes && !bytes->empty())
        backend.pushInput("Keys", std::string(bytes->begin(), bytes->end()));
    }
  });

  form.Form_Load();
  if (form.isUnloaded()) return 0;
  return QApplication::exec();
}
