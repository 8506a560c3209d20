#pragma once

// The real main window over the in-memory backend, started through its device dialog on the
// keyboard "Keys" and the synth "Synth": what the program is, minus the MIDI system.

#include <QCheckBox>
#include <QPushButton>

#include "device_dialog_driver.h"
#include "tests/support/in_memory_backend.h"
#include "ui/display_text_box.h"
#include "ui/form1.h"

namespace bench {

class Form1Rig {
 public:
  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};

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

 private:
  PIANO1 state_;
  Form1 form_{state_, backend};
};

}  // namespace bench
