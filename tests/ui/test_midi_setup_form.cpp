/*
 * Drives MIDISetupForm over an in-memory MIDI backend and checks what its lists, buttons and keys
 * do to the shared state and the two ports. A test usually sets up devices and remembered names,
 * shows the form, selects list entries and clicks Ok or Cancel, then reads PIANO1, the port states
 * and any message box. The lists are built at the first showing, so devices and names must be in
 * place before show().
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "ports/no_midi_system.h"
#include "tests/support/port_fixture.h"
#include "ui/midi_setup_form.h"
#include "ui_test_support.h"

using Names = std::vector<std::string>;
using PortkitLib::kPortClosed;

namespace {

QStringList entries(const QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

//! The dialog over its ports and shared state, with the lists and buttons at hand.
struct DialogFixture {
  // The defaults give one device in each direction. The lists then read Not Enabled, Keys, Sonvue
  // In for input and Not Enabled, Sonvue Out, Synth for output, which is where the indexes used by
  // the tests come from.
  explicit DialogFixture(Names inputs = {"Keys"}, Names outputs = {"Synth"})
      : backend(std::move(inputs), std::move(outputs)) {}
  // Declaration order matters: both ports are constructed from backend, and form from state and
  // the ports. Members are built in this order and destroyed in reverse, so the form goes before
  // what it was given.
  PortkitLib::InMemoryBackend backend;
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  PIANO1 state;
  MIDISetupForm form{state, input, output};
  // The controls are found by object name. If one is renamed, findChild returns null and the tests
  // that use the pointer crash instead of failing.
  QComboBox* in() { return form.findChild<QComboBox*>(QStringLiteral("ComboMidiIn")); }
  QComboBox* out() { return form.findChild<QComboBox*>(QStringLiteral("ComboMidiOut")); }
  QPushButton* ok() { return form.findChild<QPushButton*>(QStringLiteral("CmdOk")); }
  QPushButton* cancel() { return form.findChild<QPushButton*>(QStringLiteral("CmdCancel")); }
};

TEST(MIDISetupForm, ListsHoldNotEnabledThenEveryDeviceAsThePortsName) {
  struct Case {
    const char* what;
    Names inputs, outputs;
    QStringList inList, outList;
  };
  const Case cases[] = {
      {"no devices", {}, {}, {"Not Enabled", "Sonvue In"}, {"Not Enabled", "Sonvue Out"}},
      {"one each", {"Keys"}, {"Synth"}, {"Not Enabled", "Keys", "Sonvue In"}, {"Not Enabled", "Sonvue Out", "Synth"}},
      {"several, duplicates and markup kept as they are",
       {"Keys", "<b>Pads</b>", "Keys"},
       {"Synth", "Synth", "Module"},
       {"Not Enabled", "Keys", "<b>Pads</b>", "Keys", "Sonvue In"},
       {"Not Enabled", "Sonvue Out", "Synth", "Synth", "Module"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DialogFixture f(c.inputs, c.outputs);
    f.form.show();
    EXPECT_EQ(entries(f.in()), c.inList);
    EXPECT_EQ(entries(f.out()), c.outList);
    EXPECT_EQ(f.in()->currentIndex(), 0);
    EXPECT_EQ(f.out()->currentIndex(), 0);
    // After the loops each port's DeviceIndex is its last device.
    EXPECT_EQ(f.output.DeviceIndex(), static_cast<int>(c.outputs.size()) - 1);
    EXPECT_EQ(f.input.DeviceIndex(), static_cast<int>(c.inputs.size()));
  }
}

// Without a MIDI system the output list says so, and choosing that entry warns as any output that
// will not open.
TEST(MIDISetupForm, WithoutAMIDISystemTheOutputListSaysSo) {
  PortkitLib::NoMidiSystem backend("No MIDI system is available: none here.");
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  // An arbitrary value that filling the list would overwrite. If it is still 5 after show(), the
  // port's index was not touched.
  input.setDeviceIndex(5);
  PIANO1 state;
  MIDISetupForm form{state, input, output};
  form.show();
  auto* in = form.findChild<QComboBox*>(QStringLiteral("ComboMidiIn"));
  auto* out = form.findChild<QComboBox*>(QStringLiteral("ComboMidiOut"));
  EXPECT_EQ(entries(in), QStringList{"Not Enabled"});
  EXPECT_EQ(entries(out), (QStringList{"Not Enabled", "No MIDI system found"}));
  EXPECT_EQ(input.DeviceIndex(), 5);  // untouched when there is no input device
  EXPECT_EQ(output.DeviceIndex(), -1);

  out->setCurrentIndex(1);
  // The dismisser must exist before the click, because the box opens and is answered within
  // click(): what it saw is read straight afterwards.
  sonvue_test::MessageBoxDismisser person;
  form.findChild<QPushButton*>(QStringLiteral("CmdOk"))->click();
  ASSERT_EQ(person.seen.size(), 1u);
  EXPECT_EQ(person.seen[0].text, "Cannot open MIDI Output port");
  EXPECT_EQ(output.PortState(), kPortClosed);
}

TEST(MIDISetupForm, RemembersNamesAndPicksTheLastMatch) {
  DialogFixture f({"Keys", "Pads", "Keys"}, {"Synth", "Module", "Synth"});
  f.state.InDeviceName = "Keys";
  f.state.OutDeviceName = "Synth";
  f.form.show();
  // Keys stands at entries 1 and 3, and Synth at 2 and 4 since Sonvue Out takes entry 1. The later
  // match wins, and the choice is written to the state on showing, before Ok.
  EXPECT_EQ(f.in()->currentIndex(), 3);
  EXPECT_EQ(f.out()->currentIndex(), 4);
  EXPECT_EQ(f.state.InDeviceChoice, 3);
  EXPECT_EQ(f.state.OutDeviceChoice, 4);
}

TEST(MIDISetupForm, AtTheFirstShowingADeviceWithAnEmptyNameMatchesTheEmptyRememberedName) {
  DialogFixture f({"Keys", ""}, {"Synth"});
  f.form.show();
  // The remembered names start out empty. The nameless input at entry 2 therefore matches, while
  // no output has an empty name and that list stays on Not Enabled.
  EXPECT_EQ(f.in()->currentIndex(), 2);
  EXPECT_EQ(f.out()->currentIndex(), 0);
}

TEST(MIDISetupForm, OkStoresTheChoiceAppliesItAndHides) {
  DialogFixture f({"Keys", "Pads"}, {"Synth"});
  f.form.show();
  f.in()->setCurrentIndex(2);
  f.out()->setCurrentIndex(2);
  f.ok()->click();
  EXPECT_FALSE(f.form.isVisible());
  EXPECT_EQ(f.state.InDeviceName, "Pads");
  EXPECT_EQ(f.state.OutDeviceName, "Synth");
  EXPECT_EQ(f.state.InDeviceChoice, 2);
  EXPECT_EQ(f.state.OutDeviceChoice, 2);
  EXPECT_TRUE(f.backend.isInputOpen("Pads"));
  EXPECT_EQ(f.output.PortState(), PortkitLib::kPortOpen);

  // The second round starts with both ports open, so it shows that Ok with Not Enabled closes them
  // and stores that entry's text as the name.
  f.form.show();
  f.in()->setCurrentIndex(0);
  f.out()->setCurrentIndex(0);
  f.ok()->click();
  EXPECT_EQ(f.state.InDeviceName, "Not Enabled");
  EXPECT_EQ(f.input.PortState(), kPortClosed);
  EXPECT_EQ(f.output.PortState(), kPortClosed);
}

TEST(MIDISetupForm, CancelHidesAndKeepsTheSelectionForTheNextOk) {
  DialogFixture f;
  f.form.show();
  f.in()->setCurrentIndex(1);
  f.cancel()->click();
  EXPECT_FALSE(f.form.isVisible());
  EXPECT_EQ(f.state.InDeviceName, "");
  EXPECT_EQ(f.state.InDeviceChoice, 0);
  EXPECT_EQ(f.input.PortState(), kPortClosed);

  f.form.show();
  // The selection lives on in the list although Cancel stored nothing in the state, so showing the
  // form again must not reset it from the remembered name.
  EXPECT_EQ(f.in()->currentIndex(), 1);
  f.ok()->click();
  EXPECT_EQ(f.state.InDeviceName, "Keys");
  EXPECT_TRUE(f.backend.isInputOpen("Keys"));
}

TEST(MIDISetupForm, ListsAreBuiltOnceSoALaterDeviceDoesNotAppear) {
  DialogFixture f;
  f.form.show();
  f.cancel()->click();
  f.backend.setInputDevices({"Keys", "New keyboard"});
  f.form.show();
  EXPECT_EQ(entries(f.in()), (QStringList{"Not Enabled", "Keys", "Sonvue In"}));
}

//! A key press as the keyboard sends it: to the control that has the focus.
void pressKey(QWidget* focused, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  focused->setFocus();
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  // sendEvent delivers at once, so callers can check the result on the next line. A key the
  // control ignores passes on to its parents, which is how Esc on a list can reach the dialog.
  QApplication::sendEvent(focused, &press);
}

TEST(MIDISetupForm, OnlyTheButtonsCloseIt) {
  DialogFixture f;
  const Qt::WindowFlags flags = f.form.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  f.form.show();
  // close() returns false when the widget refuses the close event.
  EXPECT_FALSE(f.form.close());  // the window manager's close request
  // Esc on every control, the buttons included; Enter on the lists, where it presses no button.
  for (QWidget* focused : std::initializer_list<QWidget*>{f.in(), f.out(), f.ok(), f.cancel()})
    pressKey(focused, Qt::Key_Escape);
  for (QWidget* focused : std::initializer_list<QWidget*>{f.in(), f.out()}) {
    pressKey(focused, Qt::Key_Return);
    pressKey(focused, Qt::Key_Enter, Qt::KeypadModifier);
  }
  EXPECT_TRUE(f.form.isVisible());
  EXPECT_EQ(f.input.PortState(), kPortClosed);  // Enter did not press Ok
}

TEST(MIDISetupForm, EnterPressesTheButtonThatHasTheFocus) {
  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool onOk;
  };
  const Case cases[] = {
      {"Return on Ok", Qt::Key_Return, Qt::NoModifier, true},
      {"keypad Enter on Ok", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"Return on Cancel", Qt::Key_Return, Qt::NoModifier, false},
      {"keypad Enter on Cancel", Qt::Key_Enter, Qt::KeypadModifier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, since Ok opens a port and hides the form, which would carry
    // over into the next one.
    DialogFixture f;
    f.form.show();
    f.in()->setCurrentIndex(1);
    pressKey(c.onOk ? f.ok() : f.cancel(), c.key, c.modifiers);
    EXPECT_FALSE(f.form.isVisible());
    EXPECT_EQ(f.backend.isInputOpen("Keys"), c.onOk);  // Ok applied the choice, Cancel did not
  }
}

TEST(MIDISetupForm, FocusStartsInTheInputListAndTabsThroughListsThenButtons) {
  DialogFixture f;
  f.form.show();
  f.form.activateWindow();
  EXPECT_EQ(f.form.focusWidget(), f.in());
  EXPECT_EQ(sonvue_test::nextTabStop(f.in()), f.out());
  EXPECT_EQ(sonvue_test::nextTabStop(f.out()), f.ok());
  EXPECT_EQ(sonvue_test::nextTabStop(f.ok()), f.cancel());
  EXPECT_EQ(sonvue_test::nextTabStop(f.cancel()), f.in());
  EXPECT_EQ(f.form.size(), QSize(500, 80));
}

TEST(MIDISetupForm, IsCentredByItsOuterSizeOnceShownWithItsFrame) {
  DialogFixture f;
  f.form.show();
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return f.form.windowHandle()->isExposed(); }));
  sonvue_test::processEventsUntil([] { return false; }, 50);  // anything the exposure set off
  const QSize outer = f.form.frameGeometry().size();
  // With no frame, centring by the inner size would give the same position and the check below
  // would prove nothing. As an example of the sum, a screen 800 wide and an outer width of 510
  // give x = 145.
  EXPECT_NE(outer, f.form.size());  // the offscreen platform draws a frame too
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(f.form.frameGeometry().topLeft(),
            QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));
}

TEST(MIDISetupForm, OutputThatWillNotOpenShowsTheWarningBox) {
  DialogFixture f({"Keys"}, {"Synth"});
  f.backend.setOpenFails("Synth", true);
  f.form.show();
  // Entry 2 is Synth, the output told to fail. The input stays on Not Enabled, so the one box can
  // only come from the output, and the form hides even though the port did not open.
  f.out()->setCurrentIndex(2);
  sonvue_test::MessageBoxDismisser person;
  f.ok()->click();
  ASSERT_EQ(person.seen.size(), 1u);
  EXPECT_EQ(person.seen[0].title, "Open MIDI Output port");
  EXPECT_EQ(person.seen[0].text, "Cannot open MIDI Output port");
  EXPECT_EQ(person.seen[0].icon, QMessageBox::Warning);
  EXPECT_FALSE(f.form.isVisible());
}

}  // namespace
