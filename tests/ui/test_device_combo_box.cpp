/*
 * Checks how DeviceComboBox shows names too long for its closed box, in a real MIDISetupForm over
 * an in-memory backend. Each test shows the form first, so that the box has its laid-out width,
 * then selects a device or opens the list and compares texts and widths. The tool tip is expected
 * to hold the full name even where the box shows a shortened one.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QStyleOptionComboBox>

#include "tests/support/in_memory_backend.h"
#include "ui/device_combo_box.h"
#include "ui/midi_setup_form.h"

namespace {

// These two differ only in the digit after "USB-MIDI", so a cut that swallowed it would make them
// look the same.
const QString kFirst = QStringLiteral("a2j Midi Keyboard USB-MIDI 1 (capture) Port 1:out");
const QString kSecond = QStringLiteral("a2j Midi Keyboard USB-MIDI 2 (capture) Port 1:out");
const QString kSynth = QStringLiteral("FLUID Synth (Qsynth1) Synth input port (qsynth):midi_00");

// The order of the members matters: the ports refer to the backend and the form to the state and
// ports, so the form is built last and destroyed first.
struct DeviceDialog {
  PortkitLib::InMemoryBackend backend{{kFirst.toStdString(), kSecond.toStdString(), "Keys"}, {kSynth.toStdString()}};
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  PIANO1 state;
  MIDISetupForm form{state, input, output};
  // findChild gives null for an unknown object name, so these names must match the ones set in the
  // form.
  DeviceComboBox& inputs() { return *form.findChild<DeviceComboBox*>(QStringLiteral("ComboMidiIn")); }
  DeviceComboBox& outputs() { return *form.findChild<DeviceComboBox*>(QStringLiteral("ComboMidiOut")); }
};

// Asks the style for the edit field's rectangle, which leaves out the frame and the arrow, since
// the text has only that room.
int textFieldWidth(const DeviceComboBox& box) {
  QStyleOptionComboBox option;
  option.initFrom(&box);
  return box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box).width();
}

// The two keyboards differ by one digit inside their names: the closed box must still show which
// of them is chosen, the tool tip the whole name.
TEST(DeviceComboBox, ALongNameIsElidedWhereAlikeNamesAgree) {
  DeviceDialog dialog;
  dialog.form.show();
  DeviceComboBox& box = dialog.inputs();
  // The first keyboard is at index 1, as the tool tip check confirms; entry 0 is not one of the
  // backend's devices.
  box.setCurrentIndex(1);
  const QString first = box.shownText();
  EXPECT_EQ(box.toolTip(), kFirst);
  box.setCurrentIndex(2);
  const QString second = box.shownText();
  EXPECT_EQ(box.toolTip(), kSecond);

  for (const QString& shown : {first, second}) {
    SCOPED_TRACE(shown.toStdString());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "no ellipsis";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a2j"))) << "the start is cut";
    EXPECT_TRUE(shown.endsWith(QStringLiteral("1:out"))) << "the end is cut";
    EXPECT_LE(box.fontMetrics().horizontalAdvance(shown), textFieldWidth(box));
  }
  // Both texts may pass every check in the loop and still be equal; this one proves that the
  // telling digit survived.
  EXPECT_NE(first, second);

  // A name that fits stays whole, without an ellipsis.
  box.setCurrentIndex(3);
  EXPECT_EQ(box.shownText(), QStringLiteral("Keys"));
}

TEST(DeviceComboBox, ALongNameLikeNoOtherIsElidedInTheMiddle) {
  DeviceDialog dialog;
  dialog.form.show();
  DeviceComboBox& box = dialog.outputs();
  // The only synth is at index 2 here, one further than the first keyboard in the input box.
  box.setCurrentIndex(2);
  const QString shown = box.shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("FLUID"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("midi_00"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(box.toolTip(), kSynth);
}

TEST(DeviceComboBox, TheOpenListShowsTheLongestNameWhole) {
  DeviceDialog dialog;
  dialog.form.show();
  DeviceComboBox& box = dialog.inputs();
  box.showPopup();
  QAbstractItemView* list = box.view();
  // The viewport leaves out the list's frame and scroll bar, so its width is what the rows really
  // have. The list's own font is measured, as it need not be the box's.
  EXPECT_GE(list->viewport()->width(), list->fontMetrics().horizontalAdvance(kSecond));
  box.hidePopup();
}

}  // namespace
