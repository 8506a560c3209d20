#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <cmath>

#include "tests/support/port_fixture.h"
#include "ui/midi_setup_form.h"
#include "ui/form1.h"
#include "ui_test_support.h"

using Log = std::vector<std::string>;
using PortkitLib::PortCommand;
using testsupport::bytes;

namespace {

const std::string kNoteOn = bytes({0x90, 60, 100});

class Form1Test : public testing::Test {
 protected:
  template <typename T>
  T* control(const char* name) {
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  PortkitLib::MIDIInput& input() { return *control<PortkitLib::MIDIInput>("MIDIInput1"); }
  PortkitLib::MIDIOutput& output() { return *control<PortkitLib::MIDIOutput>("MIDIOutput1"); }
  QPlainTextEdit* text1() { return control<QPlainTextEdit>("Text1"); }
  QLabel* inStatus() { return control<QLabel>("InStatus"); }
  QLabel* outStatus() { return control<QLabel>("OutStatus"); }

  //! Keys on the input and Synth on the output, as after Ok in the dialog, and the window shown.
  void openPortsAndShow() {
    input().setDeviceIndex(0);
    input().setPortCommand(PortCommand::Open);
    input().setPortCommand(PortCommand::Start);
    output().setDeviceIndex(0);
    output().setPortCommand(PortCommand::Open);
    form.show();
  }
  void play(const std::string& raw) { backend.pushInput("Keys", raw); }
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  //! A press on the window's client area at `pos`, delivered to whatever control is there.
  void pressAt(QPoint pos) {
    QWidget* client = form.centralWidget();
    QWidget* target = client->childAt(pos) ? client->childAt(pos) : client;
    const QPointF local = target->mapFrom(client, pos);
    QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
  }
  //! Runs the application's loop, as main does, until the window ends it; its exit code, or -1
  //! if it never ended.
  int runUntilQuit() {
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    giveUp.start(10000);
    return QApplication::exec();
  }

  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};
  PIANO1 state;
  double now = 1000.0;
  std::function<void()> onClockRead;
  Form1 form{state, backend, [this] {
               if (onClockRead) onClockRead();
               return now += 0.1;
             }};
};

TEST_F(Form1Test, StartUpTicksBeforeTheDialogClosesThenShowsTheWindowWithTheChosenPorts) {
  EXPECT_EQ(inStatus()->text(), "");  // empty until the first tick
  EXPECT_EQ(outStatus()->text(), "");
  text1()->setPlainText("left over");

  bool windowHiddenDuringDialog = false;
  QString inStatusDuringDialog, outStatusDuringDialog;
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* dialog = form.findChild<MIDISetupForm*>();
    if (!dialog || !dialog->isVisible() || inStatus()->text().isEmpty()) return;
    person.stop();
    windowHiddenDuringDialog = !form.isVisible() && dialog->isModal();
    inStatusDuringDialog = inStatus()->text();
    outStatusDuringDialog = outStatus()->text();
    dialog->findChild<QComboBox*>(QStringLiteral("ComboMidiIn"))->setCurrentIndex(1);
    dialog->findChild<QComboBox*>(QStringLiteral("ComboMidiOut"))->setCurrentIndex(2);
    dialog->findChild<QPushButton*>(QStringLiteral("CmdOk"))->click();
  });
  person.start(5);
  form.Form_Load();

  EXPECT_TRUE(windowHiddenDuringDialog);
  EXPECT_EQ(inStatusDuringDialog, " 0");
  EXPECT_EQ(outStatusDuringDialog, " 0");
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.windowTitle(), "MIDI Input Monitor");
  EXPECT_EQ(text1()->toPlainText(), "");
  EXPECT_EQ(form.focusWidget(), text1());
  EXPECT_TRUE(uitest::processEventsUntil([&] { return inStatus()->text() == " 2"; }));
  EXPECT_EQ(outStatus()->text(), " 1");
  EXPECT_EQ(form.centralWidget()->size(), QSize(365, 413));
  // Centred by the outer size known at start-up, before the window system has added its frame.
  const QSizeF screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(form.frameGeometry().topLeft(),
            QPoint(static_cast<int>(std::nearbyint(screen.width() / 2 - form.width() / 2.0)),
                   static_cast<int>(std::nearbyint(screen.height() / 2 - form.height() / 2.0))));
}

TEST_F(Form1Test, MenusAndControlsAreAsDesigned) {
  struct Item {
    const char* name;
    QString text;
    bool checkable, checked, visible;
  };
  const Item items[] = {
      {"MIDISetup", "MIDI &Setup", false, false, true},
      {"Exit", "E&xit", false, false, true},
      {"NoNotes", "&Prevent Duplicate Notes?", true, true, true},
      {"NoReset", "&Disable GM/XG/GS Resets?", true, false, true},
      {"NoDebug", "Debug?", true, false, false},
  };
  for (const auto& item : items) {
    SCOPED_TRACE(item.name);
    auto* action = control<QAction>(item.name);
    EXPECT_EQ(action->text(), item.text);
    EXPECT_EQ(action->isCheckable(), item.checkable);
    EXPECT_EQ(action->isChecked(), item.checked);
    EXPECT_EQ(action->isVisible(), item.visible);
    EXPECT_TRUE(action->shortcut().isEmpty());
  }
  EXPECT_TRUE(control<QAction>("line1")->isSeparator());
  EXPECT_FALSE(control<QCheckBox>("Check1")->isChecked());
  EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(uitest::nextTabStop(text1()), control<QWidget>("Check1"));
  EXPECT_EQ(uitest::nextTabStop(control<QWidget>("Check1")), control<QWidget>("Command1"));
  EXPECT_TRUE(control<QLabel>("Label1")->font().bold());
  EXPECT_TRUE(control<QPushButton>("Command1")->font().bold());
  EXPECT_FALSE(text1()->font().bold());
  EXPECT_FALSE(inStatus()->font().bold());
}

TEST_F(Form1Test, OptionsAndDisplayTextDriveTheMessagePath) {
  openPortsAndShow();
  play(kNoteOn);
  settle();
  EXPECT_EQ(backend.sent("Synth").size(), 1u);
  EXPECT_EQ(text1()->toPlainText(), "");  // Check1 off: forwarded, not shown

  control<QCheckBox>("Check1")->setChecked(true);
  play(kNoteOn);  // a repeat: counted and, with NoNotes checked, dropped
  settle();
  EXPECT_EQ(backend.sent("Synth").size(), 1u);
  EXPECT_EQ(state.DuplicateCount, 1);

  control<QAction>("NoNotes")->trigger();  // unchecks it
  play(kNoteOn + bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  settle();
  EXPECT_EQ(backend.sent("Synth").size(), 3u);
  EXPECT_EQ(text1()->toPlainText(), "90 3C 64\nSYSEX\n");

  control<QAction>("NoReset")->trigger();  // checks it: the GM reset is dropped
  play(bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  settle();
  EXPECT_EQ(backend.sent("Synth").size(), 3u);

  control<QPushButton>("Command1")->click();
  EXPECT_EQ(text1()->toPlainText(), "");
  EXPECT_EQ(form.windowTitle(), "MIDI Input Monitor");  // the Debug caption never shows
}

TEST_F(Form1Test, ClickShowsTheCountInTheCaptionWhileMessagesKeepFlowing) {
  openPortsAndShow();
  state.DuplicateCount = 0;
  std::vector<QString> captions;
  std::size_t sentDuringDisplay = 0;
  int reads = 0;
  onClockRead = [&] {
    captions.push_back(form.windowTitle());
    if (++reads == 3) play(kNoteOn);
    sentDuringDisplay = backend.sent("Synth").size();
  };
  pressAt({350, 12});  // free area right of OutStatus
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.front(), "Error in Note On - count:  0");
  EXPECT_EQ(captions.back(), "Error in Note On - count:  0");
  EXPECT_EQ(sentDuringDisplay, 1u);
  EXPECT_EQ(form.windowTitle(), "MIDI Input Monitor");

  captions.clear();
  pressAt(control<QLabel>("Label1")->geometry().center());  // on a control: no count display
  pressAt(control<QLabel>("InStatus")->geometry().center());
  EXPECT_TRUE(captions.empty());
}

TEST_F(Form1Test, ExitStopsAndClosesThePortsInOrderClosesOtherWindowsAndQuits) {
  openPortsAndShow();
  emit input().Error(1, QStringLiteral("The keyboard went away"));
  uitest::CommandLog log(input(), output());
  QTimer::singleShot(0, control<QAction>("Exit"), &QAction::trigger);
  EXPECT_EQ(runUntilQuit(), 0);
  EXPECT_EQ(log.entries, (Log{"in Stop", "in Close", "out Close"}));
  EXPECT_TRUE(form.isUnloaded());
  EXPECT_FALSE(form.isVisible());
  for (QWidget* window : QApplication::topLevelWidgets()) EXPECT_FALSE(window->isVisible());
}

TEST_F(Form1Test, PortErrorsShowOnePlainTextBoxAndCodesZeroAndEightNothing) {
  openPortsAndShow();
  const auto openBoxes = [] {
    std::vector<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) boxes.push_back(box);
    return boxes;
  };
  emit input().Error(8, QStringLiteral("Cannot open MIDI input"));
  emit input().Error(0, QStringLiteral("information"));
  EXPECT_TRUE(openBoxes().empty());

  emit output().Error(2, QStringLiteral("<b>Synth</b> refused a message"));
  emit input().Error(1, QStringLiteral("The keyboard went away"));
  const auto boxes = openBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->windowTitle(), "Sonvue");
  EXPECT_EQ(boxes[0]->text(), "<b>Synth</b> refused a message");
  EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
  EXPECT_EQ(boxes[0]->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(boxes[0]->windowModality(), Qt::ApplicationModal);

  boxes[0]->button(QMessageBox::Ok)->click();
  emit input().Error(1, QStringLiteral("The keyboard went away"));
  ASSERT_EQ(openBoxes().size(), 1u);
  EXPECT_EQ(openBoxes()[0]->text(), "The keyboard went away");
}

TEST_F(Form1Test, ClosingDuringTheDrainLoopEndsItWithoutTouchingPortsOrWindowAgain) {
  openPortsAndShow();
  control<QCheckBox>("Check1")->setChecked(true);
  uitest::CommandLog log(input(), output());
  // The close comes in the first yield after the first message has been sent.
  QObject::connect(&output(), &PortkitLib::MIDIOutput::PortCommandIssued, &form, [&](PortCommand c) {
    if (c == PortCommand::Send) QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
  });
  play(bytes({0x90, 60, 100, 0x90, 62, 100, 0x90, 64, 100}));
  EXPECT_EQ(runUntilQuit(), 0);
  EXPECT_EQ(backend.sent("Synth").size(), 1u);
  EXPECT_EQ(text1()->toPlainText(), "90 3C 64\n");
  EXPECT_EQ(log.entries, (Log{"in Dequeue", "out Send", "in Stop", "in Close", "out Close"}));
}

TEST_F(Form1Test, ClosingDuringTheCountDisplayEndsItWithoutTouchingTheWindowAgain) {
  openPortsAndShow();
  uitest::CommandLog log(input(), output());
  int reads = 0;
  onClockRead = [&] {
    if (++reads == 3) QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
  };
  QTimer::singleShot(0, &form, [&] { pressAt({350, 12}); });
  EXPECT_EQ(runUntilQuit(), 0);
  EXPECT_LE(reads, 4);  // the Delay ended at the close, not a second later
  EXPECT_EQ(form.windowTitle(), "Error in Note On - count:  0");  // never set back
  EXPECT_EQ(log.entries, (Log{"in Stop", "in Close", "out Close"}));
}

}  // namespace
