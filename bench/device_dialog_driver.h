#pragma once

// Answers the device dialog as a person would, so the program starts on chosen devices with no
// one at the keyboard: once the dialog is up, it picks the entries with the given texts and
// presses Ok. The controls are found by their design names. Call before Form_Load, which shows the dialog modally.

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "ui/midi_setup_form.h"

namespace bench {

inline void answerDeviceDialog(const QString& input, const QString& output) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, input, output] {
    auto* dialog = qobject_cast<MIDISetupForm*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll->stop();
    poll->deleteLater();
    auto* inList = dialog->findChild<QComboBox*>(QStringLiteral("ComboMidiIn"));
    auto* outList = dialog->findChild<QComboBox*>(QStringLiteral("ComboMidiOut"));
    const int in = inList->findText(input);
    const int out = outList->findText(output);
    if (in < 0 || out < 0) {
      std::fprintf(stderr, "device dialog: \"%s\" or \"%s\" is not listed\n", qPrintable(input),
                   qPrintable(output));
      std::exit(3);
    }
    inList->setCurrentIndex(in);
    outList->setCurrentIndex(out);
    dialog->findChild<QPushButton*>(QStringLiteral("CmdOk"))->click();
  });
  poll->start(10);
}

}  // namespace bench
