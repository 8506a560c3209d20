// The two windows under a real window system: an X11 screen that openbox manages, with real frames
// and caption bars, or a Wayland compositor, where Qt draws the caption bar itself.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tests/support/in_memory_backend.h"
#include "tests/support/port_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form1.h"
#include "ui/midi_setup_form.h"

using PortkitLib::PortCommand;
using sonvue_test::bytes;

namespace {

// How long a window may take to be mapped, framed and placed; the window manager is slow to
// start on a busy machine.
constexpr int kPlacedWithinMs = 15000;

template <typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

//! The outer rectangle of a window on the screen as the X server has it: the window manager's
//! frame around the window, or the window itself while it has none.
QRect outerRectOnScreen(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  auto outermost = static_cast<xcb_window_t>(window.winId());
  for (;;) {
    XReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, outermost), nullptr), &std::free);
    if (!tree) return {};
    if (tree->parent == tree->root) break;
    outermost = tree->parent;
  }
  XReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outermost), nullptr), &std::free);
  if (!geometry) return {};
  const int border = 2 * geometry->border_width;
  return {geometry->x, geometry->y, geometry->width + border, geometry->height + border};
}

//! Whether `outer` sits in the middle of the screen, to the pixel.
bool isCentred(const QRect& outer) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  return std::abs(outer.left() - (screen.width() - outer.width()) / 2) <= 1 &&
         std::abs(outer.top() - (screen.height() - outer.height()) / 2) <= 1;
}

bool isFramedAndCentred(QWidget& window) {
  const QRect outer = outerRectOnScreen(window);
  return window.isVisible() && outer.height() > window.height() && isCentred(outer);
}

//! The window functions a window asks the X11 window manager for in its Motif hints, whose
//! buttons a window manager that honours the hints draws: a mask of kMotif* below.
enum : std::uint32_t { kMotifAll = 1, kMotifMinimize = 8, kMotifMaximize = 16, kMotifClose = 32 };
std::uint32_t motifFunctions(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  const char name[] = "_MOTIF_WM_HINTS";
  XReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr), &std::free);
  if (!atom) return kMotifAll;
  XReply<xcb_get_property_reply_t> hints(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()), atom->atom,
                                              atom->atom, 0, 5),
                             nullptr),
      &std::free);
  if (!hints || xcb_get_property_value_length(hints.get()) < 8) return kMotifAll;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get()));
  const bool functionsGiven = values[0] & 1;
  return functionsGiven ? values[1] : kMotifAll;
}

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

//! Runs the event loop for a while: long enough for a request to reach the compositor and for
//! its answer (a configure, a new size) to come back and be drawn.
void letTheWindowSystemAnswer() {
  QElapsedTimer waiting;
  waiting.start();
  sonvue_test::processEventsUntil([&] { return waiting.elapsed() > 400; });
}

//! Asks for every state a caption bar's buttons or the window system can ask for; a window of
//! fixed size stays as it is designed and the program goes on (a Wayland compositor ends the
//! connection of a window that does not take a maximised or fullscreen size it has acknowledged).
void requestEveryWindowState(QWidget& window) {
  const QSize designed = window.size();
  for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen, Qt::WindowNoState}) {
    window.windowHandle()->setWindowStates(state);
    letTheWindowSystemAnswer();
    EXPECT_FALSE(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) << state;
    EXPECT_EQ(window.size(), designed) << state;
  }
  window.showMaximized();
  letTheWindowSystemAnswer();
  window.showFullScreen();
  letTheWindowSystemAnswer();
  EXPECT_EQ(window.size(), designed);
}

class UnderAWindowManager : public testing::Test, protected sonvue_test::FindsControls<UnderAWindowManager> {
 protected:
  friend class sonvue_test::FindsControls<UnderAWindowManager>;

  void SetUp() override {
    if (needsX11_ && !onX11()) GTEST_SKIP() << "reads the frame from the X server";
  }
  bool needsX11_ = true;

  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};
  PIANO1 state;
  Form1 form{state, backend};
};

TEST_F(UnderAWindowManager, BothWindowsAreCentredByTheirOuterFrame) {
  QRect dialogOuter;
  QElapsedTimer waiting;
  waiting.start();
  QTimer person;  // waits for the dialog to be placed, then presses Cancel
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* dialog = form.findChild<MIDISetupForm*>();
    if (!dialog || !dialog->isVisible()) return;
    if (!isFramedAndCentred(*dialog) && waiting.elapsed() < kPlacedWithinMs) return;
    person.stop();
    dialogOuter = outerRectOnScreen(*dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("CmdCancel"))->click();
  });
  person.start(20);
  form.Form_Load();

  sonvue_test::processEventsUntil([&] { return isFramedAndCentred(form); }, kPlacedWithinMs);
  const QRect formOuter = outerRectOnScreen(form);
  EXPECT_GT(formOuter.height(), form.height()) << "no caption bar: is the window manager running?";
  EXPECT_TRUE(isCentred(formOuter)) << formOuter.x() << "," << formOuter.y() << " " << formOuter.width() << "x"
                                    << formOuter.height();
  auto* dialog = form.findChild<MIDISetupForm*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_GT(dialogOuter.height(), dialog->height());
  EXPECT_TRUE(isCentred(dialogOuter)) << dialogOuter.x() << "," << dialogOuter.y() << " " << dialogOuter.width()
                                      << "x" << dialogOuter.height();
}

// Only the close button on the main window, no button on the dialog; openbox draws its own set
// whatever the hints say, other window managers draw what they ask for.
TEST_F(UnderAWindowManager, EachWindowAsksTheWindowManagerForItsButtonsAlone) {
  MIDISetupForm dialog(state, input(), output());
  const std::uint32_t formFunctions = motifFunctions(form);
  const std::uint32_t dialogFunctions = motifFunctions(dialog);
  EXPECT_EQ(formFunctions & (kMotifAll | kMotifMinimize | kMotifMaximize | kMotifClose), kMotifClose) << formFunctions;
  EXPECT_EQ(dialogFunctions & (kMotifAll | kMotifMinimize | kMotifMaximize | kMotifClose), 0u) << dialogFunctions;
}

// Dragging selected text out of the display runs a loop of Qt's own until the drop. When the drag
// starts while a drain run yields, input that comes during the drag is still forwarded then.
TEST_F(UnderAWindowManager, InputIsForwardedDuringADragOfTextThatStartsInADrainYield) {
  openPortsAndShow();
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return form.windowHandle()->isExposed(); }));
  auto* text1 = control<QPlainTextEdit>("Text1");
  text1->setPlainText(QStringLiteral("drag this text"));
  text1->selectAll();

  QElapsedTimer inDragFor;
  std::size_t sentDuringDrag = 0;
  QTimer duringDrag;  // plays a note once the drag's loop runs, then ends the drag with Esc
  QObject::connect(&duringDrag, &QTimer::timeout, [&] {
    if (QThread::currentThread()->loopLevel() == 0) return;  // not yet inside the drag
    if (!inDragFor.isValid()) {
      inDragFor.start();
      backend.pushInput("Keys", bytes({0x90, 64, 100}));
      return;
    }
    if (backend.sentCount("Synth") < 3 && inDragFor.elapsed() < 3000) return;
    duringDrag.stop();
    sentDuringDrag = backend.sentCount("Synth");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(text1, &escape);
  });
  bool dragEnded = false;
  const auto dragSelectedText = [&] {
    duringDrag.start(10);
    QWidget* viewport = text1->viewport();
    const QPointF onText(10, 8), away(150, 100);
    QMouseEvent press(QEvent::MouseButtonPress, onText, viewport->mapToGlobal(onText), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent move(QEvent::MouseMove, away, viewport->mapToGlobal(away), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);  // returns when the drag has ended
    dragEnded = true;
  };
  bool dragQueued = false;
  QObject::connect(&output(), &PortkitLib::MIDIOutput::portCommandIssued, &form, [&](PortCommand c) {
    // The drag starts in the yield that follows the first message's Send.
    if (c != PortCommand::Send || std::exchange(dragQueued, true)) return;
    QTimer::singleShot(0, &form, dragSelectedText);
  });

  backend.pushInput("Keys", bytes({0x90, 60, 100, 0x90, 62, 100}));
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return dragEnded && backend.sentCount("Synth") == 3; }, 10000));
  EXPECT_TRUE(inDragFor.isValid()) << "the drag ran no loop of its own";
  EXPECT_EQ(sentDuringDrag, 3u);
  EXPECT_EQ(backend.sent("Synth"),
            (std::vector<std::string>{bytes({0x90, 60, 100}), bytes({0x90, 62, 100}), bytes({0x90, 64, 100})}));
}

class UnderAnyWindowSystem : public UnderAWindowManager {
 protected:
  UnderAnyWindowSystem() { needsX11_ = false; }
};

// A person's session: the dialog, maximise and the rest asked of both windows, Ok, the menu's
// MIDI Setup again, Cancel, Exit.
TEST_F(UnderAnyWindowSystem, BothWindowsSurviveEveryStateRequestThroughASession) {
  bool dialogAsked = false;
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* dialog = form.findChild<MIDISetupForm*>();
    if (!dialog || !dialog->isVisible() || !dialog->windowHandle()->isExposed()) return;
    person.stop();
    requestEveryWindowState(*dialog);
    dialogAsked = true;
    dialog->findChild<QPushButton*>(QStringLiteral("CmdOk"))->click();
  });
  person.start(20);
  form.Form_Load();
  ASSERT_TRUE(dialogAsked);
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return form.windowHandle()->isExposed(); }, kPlacedWithinMs));
  requestEveryWindowState(form);

  bool cancelled = false;
  QTimer personAgain;
  QObject::connect(&personAgain, &QTimer::timeout, [&] {
    auto* dialog = form.findChild<MIDISetupForm*>();
    if (!dialog->isVisible()) return;
    personAgain.stop();
    dialog->findChild<QPushButton*>(QStringLiteral("CmdCancel"))->click();
    cancelled = true;
  });
  personAgain.start(20);
  control<QAction>("MIDISetup")->trigger();
  EXPECT_TRUE(cancelled);

  QMenu* file = control<QMenu>("File");
  file->popup(form.mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return file->isVisible(); }));
  file->close();
  control<QAction>("Exit")->trigger();
  EXPECT_FALSE(form.isVisible());
  letTheWindowSystemAnswer();
}

}  // namespace
