#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <utility>

#include "tests/support/port_fixture.h"
#include "ui/midi_setup_form.h"
#include "ui/form1.h"
#include "ui_test_support.h"

using Log = std::vector<std::string>;
using PortkitLib::PortCommand;
using sonvue_test::bytes;
using sonvue_test::settle;

namespace {

const std::string kNoteOn = bytes({0x90, 60, 100});

class Form1Test : public testing::Test, protected sonvue_test::FindsControls<Form1Test> {
 protected:
  friend class sonvue_test::FindsControls<Form1Test>;
  QPlainTextEdit* text1() { return control<QPlainTextEdit>("Text1"); }
  QLabel* inStatus() { return control<QLabel>("InStatus"); }
  QLabel* outStatus() { return control<QLabel>("OutStatus"); }

  void play(const std::string& raw) { backend.pushInput("Keys", raw); }
  //! A press on the window's client area at `pos`, delivered to whatever control is there.
  void pressAt(QPoint pos) {
    QWidget* client = form.centralWidget();
    QWidget* target = client->childAt(pos) ? client->childAt(pos) : client;
    const QPointF local = target->mapFrom(client, pos);
    QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
  }
  //! A key press (and its text, if any) as the keyboard would send it to `to`, the focused control.
  static void pressKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                       const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(to, &press);
  }
  static std::vector<QMessageBox*> openBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) boxes.push_back(box);
    return boxes;
  }
  //! Runs `action` once, in the yield that follows the output's first Send from now on.
  void inTheYieldAfterTheFirstSend(std::function<void()> action) {
    auto pending = std::make_shared<std::function<void()>>(std::move(action));
    QObject::connect(&output(), &PortkitLib::MIDIOutput::portCommandIssued, &form, [this, pending](PortCommand c) {
      if (c != PortCommand::Send || !*pending) return;
      QTimer::singleShot(0, &form, std::exchange(*pending, nullptr));
    });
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
  bool realClock = false;
  Form1 form{state, backend, [this] {
               if (onClockRead) onClockRead();
               return realClock ? SecondsSinceMidnight() : now += 0.1;
             }};
  sonvue_test::OutputDelivery synth{output(), backend, "Synth"};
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
  EXPECT_TRUE(sonvue_test::processEventsUntil([&] { return inStatus()->text() == " 2"; }));
  EXPECT_EQ(outStatus()->text(), " 1");
  EXPECT_EQ(form.centralWidget()->size(), QSize(365, 413));
  // Centred by the outer size, frame included (the offscreen platform draws a frame too), once
  // the window has been shown with it.
  EXPECT_TRUE(sonvue_test::processEventsUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
  EXPECT_TRUE(form.frameGeometry().size() != form.size());
  const QSizeF screen = QGuiApplication::primaryScreen()->geometry().size();
  const QSizeF outer = form.frameGeometry().size();
  EXPECT_EQ(form.frameGeometry().topLeft(),
            QPoint(static_cast<int>(std::nearbyint(screen.width() / 2 - outer.width() / 2)),
                   static_cast<int>(std::nearbyint(screen.height() / 2 - outer.height() / 2))));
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
  EXPECT_EQ(sonvue_test::nextTabStop(text1()), control<QWidget>("Check1"));
  EXPECT_EQ(sonvue_test::nextTabStop(control<QWidget>("Check1")), control<QWidget>("Command1"));
  EXPECT_TRUE(control<QLabel>("Label1")->font().bold());
  EXPECT_TRUE(control<QPushButton>("Command1")->font().bold());
  EXPECT_FALSE(text1()->font().bold());
  EXPECT_FALSE(inStatus()->font().bold());
}

TEST_F(Form1Test, TabLeavesTheDisplayTextAndShiftTabComesBack) {
  form.show();
  form.activateWindow();
  text1()->setFocus();
  pressKey(text1(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  EXPECT_EQ(form.focusWidget(), control<QWidget>("Check1"));
  pressKey(control<QWidget>("Check1"), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(form.focusWidget(), text1());
  pressKey(text1(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(form.focusWidget(), control<QWidget>("Command1"));
  EXPECT_EQ(text1()->toPlainText(), "");

  text1()->setFocus();  // the user can still type into it
  pressKey(text1(), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_EQ(text1()->toPlainText(), "a");
}

// A keyboard user tabs to the button and presses Enter, as in the device dialog.
TEST_F(Form1Test, EnterOnTheFocusedClearButtonClearsTheDisplay) {
  form.show();
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}}) {
    text1()->setPlainText("90 3C 64");
    control<QWidget>("Check1")->setFocus();
    pressKey(control<QWidget>("Check1"), key, modifiers);
    EXPECT_EQ(text1()->toPlainText(), "90 3C 64") << "Enter elsewhere presses no button";
    control<QWidget>("Command1")->setFocus();
    pressKey(control<QWidget>("Command1"), key, modifiers);
    EXPECT_EQ(text1()->toPlainText(), "");
  }
}

TEST_F(Form1Test, OptionsAndDisplayTextDriveTheMessagePath) {
  openPortsAndShow();
  play(kNoteOn);
  settle();
  EXPECT_EQ(synth.got().size(), 1u);
  EXPECT_EQ(text1()->toPlainText(), "");  // Check1 off: forwarded, not shown

  control<QCheckBox>("Check1")->setChecked(true);
  play(kNoteOn);  // a repeat: counted and, with NoNotes checked, dropped
  settle();
  EXPECT_EQ(synth.got().size(), 1u);
  EXPECT_EQ(state.DuplicateCount, 1);

  control<QAction>("NoNotes")->trigger();  // unchecks it
  play(kNoteOn + bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  settle();
  EXPECT_EQ(synth.got().size(), 3u);
  EXPECT_EQ(text1()->toPlainText(), "90 3C 64\nSYSEX\n");

  control<QAction>("NoReset")->trigger();  // checks it: the GM reset is dropped
  play(bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  settle();
  EXPECT_EQ(synth.got().size(), 3u);

  control<QPushButton>("Command1")->click();
  EXPECT_EQ(text1()->toPlainText(), "");
  EXPECT_EQ(form.windowTitle(), "MIDI Input Monitor");  // the Debug caption never shows
}

// The user changes options while a run yields after its first message; the run's next message
// follows the new settings.
TEST_F(Form1Test, OptionsChangedDuringADrainRunApplyToItsNextMessage) {
  openPortsAndShow();
  control<QCheckBox>("Check1")->setChecked(true);
  play(kNoteOn);  // key 60 sounds from now on
  settle();
  synth.got();
  backend.clearSent();
  int queuedAtChange = -1;
  inTheYieldAfterTheFirstSend([&] {
    queuedAtChange = input().QueuedCount();
    control<QAction>("NoNotes")->trigger();  // unchecks it: repeats pass
    control<QCheckBox>("Check1")->setChecked(false);
  });
  play(bytes({0x90, 62, 100}) + kNoteOn);  // a new key, then a repeat of the sounding one
  settle();
  EXPECT_EQ(queuedAtChange, 1);  // the change came while the repeat still waited in the same run
  EXPECT_EQ(synth.got(), (std::vector<std::string>{bytes({0x90, 62, 100}), kNoteOn}));
  EXPECT_EQ(text1()->toPlainText(), "90 3C 64\n90 3E 64\n");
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
    sentDuringDisplay = synth.got().size();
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

// On the real clock, the count shows for one to two seconds. The upper bound here is generous: it
// catches a wait that never ends or lasts far too long, not a slow machine.
TEST_F(Form1Test, CountCaptionComesBackAfterOneToTwoSecondsOnTheRealClock) {
  openPortsAndShow();
  realClock = true;
  bool cutOff = false;
  QTimer cutOffTimer;  // a Delay that never ends returns when the window closes
  cutOffTimer.setSingleShot(true);
  QObject::connect(&cutOffTimer, &QTimer::timeout, [&] {
    cutOff = true;
    form.close();
  });
  cutOffTimer.start(5000);
  QElapsedTimer shown;
  shown.start();
  pressAt({350, 12});
  const qint64 elapsedMs = shown.elapsed();
  EXPECT_FALSE(cutOff) << "the count was still shown after 5 s";
  EXPECT_EQ(form.windowTitle(), "MIDI Input Monitor");
  EXPECT_GE(elapsedMs, 990);  // one second at least; the clock reads whole milliseconds
}

// The user opens the device dialog while a run yields and picks an output that will not open.
// While its warning box waits for OK, the input (reopened by the same Ok) is still drained and
// shown, the message that the interrupted run had not reached included.
TEST_F(Form1Test, InputIsHandledWhileTheOutputWarningBoxIsOpen) {
  openPortsAndShow();
  control<QCheckBox>("Check1")->setChecked(true);
  backend.setOpenFails(PortkitLib::InMemoryBackend::kVirtualOutputName, true);
  inTheYieldAfterTheFirstSend([&] { control<QAction>("MIDISetup")->trigger(); });

  QTimer person;  // picks Keys and the virtual output in the dialog and presses Ok
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* dialog = form.findChild<MIDISetupForm*>();
    if (!dialog || !dialog->isVisible()) return;
    person.stop();
    dialog->findChild<QComboBox*>(QStringLiteral("ComboMidiIn"))->setCurrentIndex(1);
    dialog->findChild<QComboBox*>(QStringLiteral("ComboMidiOut"))->setCurrentIndex(1);
    dialog->findChild<QPushButton*>(QStringLiteral("CmdOk"))->click();
  });
  person.start(5);
  QString shownDuringWarning;
  bool played = false;
  QTimer warningReader;  // plays a note while the warning is open, and presses OK once it shows
  QObject::connect(&warningReader, &QTimer::timeout, [&] {
    for (QMessageBox* box : openBoxes()) {
      if (box->text() != "Cannot open MIDI Output port") continue;
      if (!played) {
        play(bytes({0x90, 64, 100}));
        played = true;
      } else if (text1()->toPlainText().count('\n') == 2) {
        warningReader.stop();
        shownDuringWarning = text1()->toPlainText();
        box->button(QMessageBox::Ok)->click();
      }
    }
  });
  warningReader.start(5);

  play(bytes({0x90, 60, 100, 0x90, 62, 100}));
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return !shownDuringWarning.isEmpty(); }, 5000));
  // 62 was still queued when Ok closed the input: it went with the set-up it was played in.
  EXPECT_EQ(shownDuringWarning, "90 3C 64\n90 40 64\n");
  EXPECT_EQ(synth.got().size(), 1u);  // the output closed before the second message
}

TEST_F(Form1Test, ExitStopsAndClosesThePortsInOrderClosesOtherWindowsAndQuits) {
  openPortsAndShow();
  emit input().Error(1, QStringLiteral("The keyboard went away"));
  sonvue_test::CommandLog log(input(), output());
  QTimer::singleShot(0, control<QAction>("Exit"), &QAction::trigger);
  EXPECT_EQ(runUntilQuit(), 0);
  EXPECT_EQ(log.entries, (Log{"in Stop", "in Close", "out Close"}));
  EXPECT_TRUE(form.isUnloaded());
  EXPECT_FALSE(form.isVisible());
  for (QWidget* window : QApplication::topLevelWidgets()) EXPECT_FALSE(window->isVisible());
}

TEST_F(Form1Test, PortErrorsShowOnePlainTextBoxAtATimeAndCodesZeroAndEightNothing) {
  openPortsAndShow();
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

  boxes[0]->button(QMessageBox::Ok)->click();  // the report that came meanwhile shows next
  ASSERT_EQ(openBoxes().size(), 1u);
  EXPECT_EQ(openBoxes()[0]->text(), "The keyboard went away");
}

// A failing set-up reports several things at once: one box at a time, each report shown after the
// one before in the order they came, and a report repeated in a row shown once with its count.
TEST_F(Form1Test, ReportsThatComeWhileABoxIsOpenShowAfterItInOrderWithRepeatsCounted) {
  openPortsAndShow();
  const QString gone = QStringLiteral("The keyboard went away");
  const QString refused = QStringLiteral("Synth refused a message");
  const QString stopped = QStringLiteral("The MIDI system stopped");
  emit input().Error(1, gone);
  emit input().Error(1, gone);  // the same as the open box: counted there
  emit output().Error(2, refused);
  emit output().Error(2, refused);
  emit output().Error(2, refused);
  emit input().Error(1, gone);
  emit input().Error(8, stopped);  // ignored
  emit input().Error(3, stopped);
  ASSERT_EQ(openBoxes().size(), 1u);
  EXPECT_EQ(openBoxes()[0]->text(), gone + "\n(reported 2 times)");

  sonvue_test::MessageBoxDismisser person;
  const auto seenTexts = [&] {
    std::vector<QString> texts;
    for (const auto& box : person.seen) texts.push_back(box.text);
    return texts;
  };
  const std::vector<QString> expected{gone + "\n(reported 2 times)", refused + "\n(reported 3 times)", gone, stopped};
  EXPECT_TRUE(sonvue_test::processEventsUntil([&] { return person.seen.size() >= expected.size(); }, 3000));
  EXPECT_EQ(seenTexts(), expected);
  EXPECT_EQ(person.mostOpenAtOnce, 1);
  for (const auto& box : person.seen) {
    EXPECT_EQ(box.title, "Sonvue");
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
  }

  emit input().Error(1, gone);  // a new report after the line has emptied is a new box
  EXPECT_TRUE(sonvue_test::processEventsUntil([&] { return person.seen.size() == expected.size() + 1; }, 3000));
  EXPECT_EQ(person.seen.back().text, gone);
}

// The message path pumps four times per message, so pumps follow each other without pause.
TEST_F(Form1Test, BackToBackPumpsRunPostedEventsEachTimeAndStillServeTheSystem) {
  int postedRun = 0;
  for (int i = 0; i < 1000; ++i) {
    QMetaObject::invokeMethod(&form, [&] { ++postedRun; }, Qt::QueuedConnection);
    ASSERT_TRUE(form.PumpUiEvents());
    ASSERT_EQ(postedRun, i + 1) << "a posted event was left for a later pump";
  }

  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  bool served = false;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    eventfd_t count = 0;
    eventfd_read(fd, &count);
    served = true;
  });
  eventfd_write(fd, 1);
  QElapsedTimer pumping;
  pumping.start();
  while (!served && pumping.elapsed() < 5000) ASSERT_TRUE(form.PumpUiEvents());
  EXPECT_TRUE(served) << "a socket that turned readable was never served while pumps went on";
  ::close(fd);
}

TEST_F(Form1Test, ClosingDuringTheDrainLoopEndsItWithoutTouchingPortsOrWindowAgain) {
  openPortsAndShow();
  control<QCheckBox>("Check1")->setChecked(true);
  sonvue_test::CommandLog log(input(), output());
  // The close comes in the first yield after the first message has been sent.
  QObject::connect(&output(), &PortkitLib::MIDIOutput::portCommandIssued, &form, [&](PortCommand c) {
    if (c == PortCommand::Send) QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
  });
  play(bytes({0x90, 60, 100, 0x90, 62, 100, 0x90, 64, 100}));
  EXPECT_EQ(runUntilQuit(), 0);
  EXPECT_EQ(synth.got().size(), 1u);
  EXPECT_EQ(text1()->toPlainText(), "90 3C 64\n");
  EXPECT_EQ(log.entries, (Log{"in Dequeue", "out Send", "in Stop", "in Close", "out Close"}));
}

TEST_F(Form1Test, ClosingDuringTheCountDisplayEndsItWithoutTouchingTheWindowAgain) {
  openPortsAndShow();
  sonvue_test::CommandLog log(input(), output());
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
