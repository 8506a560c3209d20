/*
 * Tests the device lists of the MIDI set-up form: how a closed list elides a long port name, how
 * wide it opens, what it tells a screen reader and which changes of entry it announces. A test
 * builds a DeviceDialog, a real form over an in-memory backend, and drives one of its two lists by
 * index, key, wheel or accessible action. The form is shown first, because eliding and popup width
 * depend on the laid-out size. Results are read back from the box, its list view, its accessible
 * interface or its entryStepped signal.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

#include <functional>

#include "tests/support/in_memory_backend.h"
#include "ui/device_combo_box.h"
#include "ui/midi_setup_form.h"

namespace {

const QString kFirst = QStringLiteral("a2j Midi Keyboard USB-MIDI 1 (capture) Port 1:out");
const QString kSecond = QStringLiteral("a2j Midi Keyboard USB-MIDI 2 (capture) Port 1:out");
const QString kSynth = QStringLiteral("FLUID Synth (Qsynth1) Synth input port (qsynth):midi_00");

// Members are built in the order declared, and each one uses those above it: the ports need the
// backend, the form needs the state and both ports. Destruction runs the other way, so the form
// goes first.
struct DeviceDialog {
  // In the input list these names take positions 1, 2 and 3, with the program's own port after
  // them at 4; the synth takes position 2 of the output list.
  PortkitLib::InMemoryBackend backend{{kFirst.toStdString(), kSecond.toStdString(), "Keys"}, {kSynth.toStdString()}};
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  PIANO1 state;
  MIDISetupForm form{state, input, output};
  // The string must equal the object name the form gives its list, as the result is dereferenced
  // directly.
  DeviceComboBox& inputs() { return *form.findChild<DeviceComboBox*>(QStringLiteral("ComboMidiIn")); }
  DeviceComboBox& outputs() { return *form.findChild<DeviceComboBox*>(QStringLiteral("ComboMidiOut")); }
};

// Asks the style for the part of the closed box that holds text, so the limit leaves out the frame
// and the arrow, whatever style the tests run under.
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
    // Measured with the box's own font, since a character count would say nothing about the fit.
    EXPECT_LE(box.fontMetrics().horizontalAdvance(shown), textFieldWidth(box));
  }
  // The check that matters most: eliding that dropped the "1" and "2" after "USB-MIDI" would pass
  // the loop above and still leave both keyboards looking the same.
  EXPECT_NE(first, second);

  // A name that fits is shown unchanged, with no ellipsis.
  box.setCurrentIndex(3);
  EXPECT_EQ(box.shownText(), QStringLiteral("Keys"));
}

TEST(DeviceComboBox, ALongNameLikeNoOtherIsElidedInTheMiddle) {
  DeviceDialog dialog;
  dialog.form.show();
  DeviceComboBox& box = dialog.outputs();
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
  // The viewport is measured, not the view, because a frame or scroll bar takes its room outside
  // the viewport.
  EXPECT_GE(list->viewport()->width(), list->fontMetrics().horizontalAdvance(kSecond));
  box.hidePopup();
}

// A reader takes the list's text for its value: the whole entry, however the box elides it, and
// nothing more as its description (Qt would give the tool tip, the entry again).
TEST(DeviceComboBox, AReaderReadsTheWholeEntryAsTheListsText) {
  DeviceDialog dialog;
  dialog.form.show();
  DeviceComboBox& box = dialog.inputs();
  box.setCurrentIndex(2);
  // If the box had room for the whole name, the checks below could not tell the entry from the
  // elided text.
  ASSERT_NE(box.shownText(), kSecond);

  // Qt caches this interface and owns it, so the test must not delete it.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&box);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::ComboBox);
  QAccessibleTextInterface* text = list->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(0, text->characterCount()), kSecond);
  EXPECT_EQ(list->text(QAccessible::Name), kSecond);
  EXPECT_EQ(list->text(QAccessible::Description), QString());
  // The same text interface is asked again, so it has to follow the current entry and not keep the
  // earlier one.
  box.setCurrentIndex(3);
  EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("Keys"));
}

// What Qt's own list interface offers stays: the open list as the one child, and the actions
// that open and close it, which the expanded state follows.
TEST(DeviceComboBox, AReaderOpensAndClosesTheListAsWithQtsOwn) {
  DeviceDialog dialog;
  dialog.form.show();
  DeviceComboBox& box = dialog.inputs();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&box);
  ASSERT_EQ(list->childCount(), 1);
  EXPECT_EQ(list->child(0)->object(), box.view());
  EXPECT_EQ(list->indexOfChild(list->child(0)), 0);
  EXPECT_TRUE(list->state().expandable);
  EXPECT_FALSE(list->state().expanded);

  EXPECT_EQ(list->text(QAccessible::Accelerator), QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText));

  QAccessibleActionInterface* actions = list->actionInterface();
  ASSERT_NE(actions, nullptr);
  // The lists are compared in order, so showing the menu has to come before pressing.
  EXPECT_EQ(actions->actionNames(),
            QStringList({QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()}));
  actions->doAction(QAccessibleActionInterface::showMenuAction());
  // No events are processed in between, so the list must be open by the time the action returns.
  EXPECT_TRUE(box.view()->isVisible());
  EXPECT_TRUE(list->state().expanded);
  // Sent while the list is open, where a press has to close it.
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(box.view()->isVisible());
  EXPECT_FALSE(list->state().expanded);
}

// A step on the closed box is told once with the new entry; a choice made by the program, a step
// past the end and a typed letter (which goes through the list's view) are not.
TEST(DeviceComboBox, AStepOnTheClosedBoxIsToldWithItsEntry) {
  const auto key = [](DeviceComboBox& box, int code, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(&box, &press);
  };
  const auto wheel = [](DeviceComboBox& box, int delta) {
    const QPointF middle(box.width() / 2.0, box.height() / 2.0);
    // The turn is given as an angle only, with an empty pixel delta; 120 units are one notch of a
    // common wheel, and a negative value moves down the list.
    QWheelEvent turn(middle, box.mapToGlobal(middle), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &turn);
  };
  struct Case {
    const char* what;
    int startAt;
    std::function<void(DeviceComboBox&)> act;
    QString entryAfter;
    QStringList told;
  };
  const QString keys = QStringLiteral("Keys");
  // The backend was not given this name; the form's list adds it.
  const QString ownPort = QStringLiteral("Sonvue In");  // the last entry
  // Example: Down from position 1 moves to 2 and tells kSecond once, while Down from 4 stays on
  // the last entry and tells nothing.
  const std::vector<Case> cases = {
      {"Down", 1, [&](DeviceComboBox& box) { key(box, Qt::Key_Down); }, kSecond, {kSecond}},
      {"Up", 2, [&](DeviceComboBox& box) { key(box, Qt::Key_Up); }, kFirst, {kFirst}},
      {"End", 0, [&](DeviceComboBox& box) { key(box, Qt::Key_End); }, ownPort, {ownPort}},
      {"wheel", 2, [&](DeviceComboBox& box) { wheel(box, -120); }, keys, {keys}},
      {"Down past the end", 4, [&](DeviceComboBox& box) { key(box, Qt::Key_Down); }, ownPort, {}},
      {"by the program", 0, [](DeviceComboBox& box) { box.setCurrentIndex(2); }, kSecond, {}},
      {"a typed letter", 0, [&](DeviceComboBox& box) { key(box, Qt::Key_K, QStringLiteral("k")); }, keys, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh dialog for each case, so no selection or connection carries over.
    DeviceDialog dialog;
    dialog.form.show();
    DeviceComboBox& box = dialog.inputs();
    box.setCurrentIndex(c.startAt);
    QStringList told;
    // Connected after the starting entry is set, so only what the action causes is recorded.
    QObject::connect(&box, &DeviceComboBox::entryStepped, [&](const QString& entry) { told << entry; });
    c.act(box);
    EXPECT_EQ(box.currentText(), c.entryAfter);
    // Comparing whole lists catches a step told twice as well as one not told.
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
