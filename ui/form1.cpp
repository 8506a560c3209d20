#include "ui/form1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>

#include "messages/display_format.h"
#include "ui/caption_strip.h"
#include "ui/midi_setup_form.h"
#include "ui/display_text_box.h"
#include "ui/fixed_window_size.h"
#include "ui/frame_centring.h"
#include "ui/port_error_boxes.h"
#include "ui/port_status_label.h"
#include "ui/spoken_notice.h"

namespace {

constexpr auto kTimer1Interval = std::chrono::milliseconds(100);
// How often the count display's Delay reads the clock while no event comes.
constexpr auto kDelayPollInterval = std::chrono::milliseconds(10);
// How long a pump may leave new events of the system to the next one; see runPendingEvents.
constexpr auto kSystemEventsInterval = std::chrono::milliseconds(1);
// How many pumps go by between looks at the clock for that: where the clock has no fast path
// (some boards, emulated machines) each look is a system call of its own.
constexpr int kPumpsPerClockLook = 8;
const QString kApplicationTitle = QStringLiteral("Sonvue");

}  // namespace

Form1::Form1(PIANO1& state, PortkitLib::MidiBackend& backend, std::function<double()> clock)
    : state_(state),
      clock_(std::move(clock)),
      MIDIInput1(backend, this),
      MIDIOutput1(backend, this),
      path_(MIDIInput1, MIDIOutput1, state, *this),
      Timer1(this) {
  MIDIInput1.setObjectName(QStringLiteral("MIDIInput1"));
  MIDIOutput1.setObjectName(QStringLiteral("MIDIOutput1"));
  Timer1.setObjectName(QStringLiteral("Timer1"));

  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  buildControls();
  buildMenus();
  CaptionStrip::addOnWayland(*this);
  errorBoxes_ = new PortErrorBoxes(kApplicationTitle, this);
  captionNotice_ = new SpokenNotice(this);
  centring_ = new FrameCentring(*this, &FrameCentring::halvesRounded);
  // The window keeps the designed client size below its menu bar; fixed now, so that start-up
  // centres the window at the size it will be shown at.
  new FixedWindowSize(*this, *layout());

  connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
  // F2 shows the count as a click on the free area does, for keyboard and screen reader users:
  // a key of the window, since no menu item has one. A held key shows it once.
  auto* showCount = new QShortcut(QKeySequence(Qt::Key_F2), this);
  showCount->setObjectName(QStringLiteral("ShowCountKey"));
  showCount->setAutoRepeat(false);
  connect(showCount, &QShortcut::activated, this, &Form1::Form_Click);
  connect(&MIDIInput1, &PortkitLib::MIDIInput::Message, this, [this] {
    if (unloaded_) return;
    // Raised from the event loop itself: it has just asked the system for its events.
    if (pumpDepth() == 0) sinceSystemEvents_.start();
    path_.MIDIInput1_Message();
    // The lines show as soon as the queue is empty; a flood shows them at the display's own pace.
    if (!unloaded_ && MIDIInput1.QueuedCount() == 0) Text1->flushUnlessFlooded();
  });
  connect(&MIDIInput1, &PortkitLib::MIDIInput::Error, this, &Form1::MIDIInput1_Error);
  connect(&MIDIOutput1, &PortkitLib::MIDIOutput::Error, this, &Form1::MIDIOutput1_Error);

  Timer1.setInterval(kTimer1Interval);
  connect(&Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
  Timer1.start();
}

Form1::~Form1() = default;

void Form1::Form_Load() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  centring_->centre();
  QGuiApplication::restoreOverrideCursor();
  Text1->clearText();
  showSetupForm();
  if (unloaded_) return;
  // The read-outs show the ports as the dialog left them, announced once as the window shows.
  showPortStates();
  show();
}

void Form1::showSetupForm() {
  if (!setupForm_) setupForm_ = new MIDISetupForm(state_, MIDIInput1, MIDIOutput1, this);
  const PumpScope modalLoop(*this);
  setupForm_->exec();
}

void Form1::closeEvent(QCloseEvent* event) {
  Form_Unload();
  event->accept();
}

void Form1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange) {
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    if (captionNotice_ && windowTitle() != QLatin1String(kCaption)) captionNotice_->say(windowTitle());
  }
  QMainWindow::changeEvent(event);
}

void Form1::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  Timer1.stop();
  errorBoxes_->discardWaiting();
  Text1->flushPendingLines();
  if (MIDIInput1.PortState() != PortkitLib::kPortClosed) {
    MIDIInput1.setPortCommand(PortkitLib::PortCommand::Stop);
    MIDIInput1.setPortCommand(PortkitLib::PortCommand::Close);
  }
  if (MIDIOutput1.PortState() != PortkitLib::kPortClosed) MIDIOutput1.setPortCommand(PortkitLib::PortCommand::Close);

  // Closing a dialog ends its modal loop, so a handler waiting in one returns to its yield check.
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    QWidget* window = *it;
    if (window == this || !window->isVisible()) continue;
    if (auto* dialog = qobject_cast<QDialog*>(window))
      dialog->done(QDialog::Rejected);
    else
      window->close();
  }
  QCoreApplication::exit(0);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == centralWidget() && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    // Presses that controls ignore (on a label, say) reach the client area too.
    if (!centralWidget()->childAt(press->position().toPoint())) {
      Form_Click();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::Form_Click() {
  if (unloaded_) return;
  setWindowTitle(QStringLiteral("Error in Note On - count: ") +
                 QString::fromStdString(SignPositionDecimal(state_.DuplicateCount)));
  if (!PumpUiEvents()) return;
  if (!Delay(1, [this] { return pumpWaitingForEvents(); }, clock_)) return;
  if (!PumpUiEvents()) return;
  setWindowTitle(QString::fromLatin1(kCaption));
}

bool Form1::pumpWaitingForEvents() {
  // A timer wakes the wait so that the clock is read again soon when nothing else happens;
  // MIDI input and user events are handled the moment they come.
  const PumpScope scope(*this);
  QTimer wake;
  wake.start(kDelayPollInterval);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !unloaded_;
}

void Form1::Command1_Click() { Text1->clearText(); }

void Form1::Timer1_Timer() {
  if (unloaded_) return;
  showPortStates();
  static_cast<void>(PumpUiEvents());  // nothing follows that could touch the window
}

void Form1::showPortStates() {
  InStatus->showState(MIDIInput1.PortState());
  OutStatus->showState(MIDIOutput1.PortState());
}

void Form1::MIDISetup_Click() {
  if (!unloaded_) showSetupForm();
}

void Form1::Exit_Click() { close(); }

void Form1::MIDIInput1_Error(std::int16_t ErrorCode, const QString& ErrorMessage) {
  showPortError(ErrorCode, ErrorMessage);
}

void Form1::MIDIOutput1_Error(std::int16_t ErrorCode, const QString& ErrorMessage) {
  showPortError(ErrorCode, ErrorMessage);
}

void Form1::showPortError(std::int16_t code, const QString& message) {
  if (unloaded_ || !PortkitLib::needsAttention(code)) return;
  errorBoxes_->report(message);
}

bool Form1::preventDuplicates() const { return NoNotes->isChecked(); }
bool Form1::dropResets() const { return NoReset->isChecked(); }
bool Form1::showDuplicatesInCaption() const { return NoDebug->isChecked(); }
bool Form1::showInput() const { return Check1->isChecked(); }

void Form1::appendDisplayLine(std::string_view line) {
  // Display lines are ASCII: hex digits, blanks and "SYSEX".
  Text1->appendLine(QLatin1StringView(line.data(), static_cast<qsizetype>(line.size())));
}

void Form1::setCaption(std::string_view caption) {
  setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

bool Form1::runPendingEvents() {
  // Asking the system for new events (input, timers, sockets) takes a system call, which was
  // most of the message path's time: it pumps four times per message. So a pump asks only when
  // kSystemEventsInterval has passed since the last ask, by a pump or the event loop, far below
  // what a person can tell; events the program posted to itself run at every pump. The path
  // needs no system event to go on: it reads the input's hand-off itself, and its sends need no
  // answer.
  if (systemEventsDue()) {
    QCoreApplication::processEvents();
    sinceSystemEvents_.start();
  } else {
    QCoreApplication::sendPostedEvents();
  }
  return !unloaded_;
}

bool Form1::systemEventsDue() {
  if (!sinceSystemEvents_.isValid()) return true;
  if (++pumpsSinceClockLook_ < kPumpsPerClockLook) return false;
  pumpsSinceClockLook_ = 0;
  return sinceSystemEvents_.nsecsElapsed() >= std::chrono::nanoseconds(kSystemEventsInterval).count();
}
