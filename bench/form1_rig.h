#pragma once

// The real main window over the in-memory backend, started through its device dialog on the
// keyboard "Keys" and the synth "Synth": what the program is, minus the MIDI system.

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>

#include <string>
#include <vector>

#include "device_dialog_driver.h"
#include "ports/in_memory_backend.h"
#include "ui/display_text_box.h"
#include "ui/form1.h"

namespace bench {

class Form1Rig {
 public:
  explicit Form1Rig(bool display) {
    answerDeviceDialog(QStringLiteral("Keys"), QStringLiteral("Synth"));
    form_.Form_Load();
    form_.findChild<QCheckBox*>(QStringLiteral("Check1"))->setChecked(display);
  }

  Form1& form() { return form_; }

  //! Empties Text1 with the Clear button, then fills it with `lines` display lines.
  void fillDisplay(int lines) {
    form_.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    for (int i = 0; i < lines; ++i) form_.appendDisplayLine("90 3C 64");
    text1().flushPendingLines();
  }

  DisplayTextBox& text1() { return *form_.findChild<DisplayTextBox*>(QStringLiteral("Text1")); }

  //! As PathRig::playAndDrain: one device callback per message, then one Message event.
  void playAndDrain(const std::vector<std::string>& messages) {
    for (const auto& m : messages) backend_.pushInput("Keys", m);
    QCoreApplication::processEvents();
  }

  std::size_t takeForwardedCount() {
    const std::size_t n = backend_.sent("Synth").size();
    backend_.clearSent();
    return n;
  }

 private:
  PortkitLib::InMemoryBackend backend_{{"Keys"}, {"Synth"}};
  PIANO1 state_;
  Form1 form_{state_, backend_};
};

}  // namespace bench
