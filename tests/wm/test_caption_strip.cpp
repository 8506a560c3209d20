// The caption bar the program draws on a Wayland session, as a person meets it on weston: only the
// buttons a window asks for, a strip that moves the window and ignores a double click, a close
// button that ends the program. On X11 the window manager draws the frame and nothing is added.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWindow>

#include <optional>

#include "tests/support/in_memory_backend.h"
#include "tests/ui/ui_test_support.h"
#include "tests/wm/compositor_screen.h"
#include "ui/caption_strip.h"
#include "ui/form1.h"
#include "ui/midi_setup_form.h"

namespace {

using sonvue_test::CompositorScreen;

constexpr int kShownWithinMs = 15000;

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

CaptionStrip* stripOf(QWidget& window) {
  return window.findChild<CaptionStrip*>(QString(), Qt::FindDirectChildrenOnly);
}

bool isExposed(QWidget& window) { return window.windowHandle() && window.windowHandle()->isExposed(); }

//! Counts the presses that reach a widget.
class PressCounter : public QObject {
 public:
  explicit PressCounter(QWidget& widget) { widget.installEventFilter(this); }
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return false;
  }
};

class CaptionStripTest : public testing::Test, protected sonvue_test::FindsControls<CaptionStripTest> {
 protected:
  friend class sonvue_test::FindsControls<CaptionStripTest>;

  //! Every main window looks alike on the screen: the next test's must not find this one there.
  void TearDown() override {
    if (!onWayland() || !screen || !stripOf(form)) return;
    // As the window was last drawn: once hidden it draws itself as inactive.
    const QImage shown = form.grab().toImage();
    form.hide();
    EXPECT_TRUE(sonvue_test::processEventsUntil([&] { return !screen->find(shown, captionRow()); }, kShownWithinMs));
  }

  //! The main window shown and exposed.
  void showForm() {
    openPortsAndShow();
    ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return isExposed(form); }, kShownWithinMs));
  }

  //! The row of a window that finds it on the screen: its strip's middle row, across its caption.
  int captionRow() { return stripOf(form)->height() / 2; }

  //! Where the screen shows `window` as it draws itself now, read by its caption row; once it
  //! shows it at `expected`, when given.
  std::optional<QPoint> whereShown(QWidget& window, std::optional<QPoint> expected = std::nullopt) {
    std::optional<QPoint> found;
    sonvue_test::processEventsUntil(
        [&] {
          found = screen->find(window.grab().toImage(), captionRow());
          return found && (!expected || *found == *expected);
        },
        kShownWithinMs);
    return found;
  }

  //! A point on the strip, left of its caption, where the pointer presses it.
  QPoint onStrip(QPoint windowAt) { return windowAt + QPoint(20, stripOf(form)->height() / 2); }

  //! Moves the pointer to a point of the screen.
  void pointTo(QPoint at) {
    ASSERT_TRUE(screen->pointer({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
  }
  //! Moves the pointer off every window, onto the compositor's panel.
  void pointerAway() { pointTo({1000, 5}); }

  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};
  PIANO1 state;
  Form1 form{state, backend};
  std::optional<CompositorScreen> screen = CompositorScreen::fromEnvironment();
};

//! The tests that look at the compositor's screen and use its pointer.
class CaptionStripOnScreen : public CaptionStripTest {
 protected:
  void SetUp() override {
    if (!onWayland() || !screen) GTEST_SKIP() << "needs a Wayland compositor with a pointer to drive";
    ASSERT_NE(stripOf(form), nullptr) << "no caption strip on the main window";
  }
};

// The main window asks for a close button only, the dialog for none (its flags); on Wayland, where
// Qt's own caption bar would add minimise and maximise, the windows have no frame from Qt or the
// compositor and the strip has just those buttons, above every control.
TEST_F(CaptionStripTest, EachWindowHasTheButtonsItAsksForAlone) {
  MIDISetupForm dialog(state, input(), output());
  dialog.show();
  showForm();
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return isExposed(dialog); }, kShownWithinMs));

  if (!onWayland()) {
    EXPECT_EQ(stripOf(form), nullptr);
    EXPECT_EQ(stripOf(dialog), nullptr);
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::FramelessWindowHint);
    return;
  }
  for (QWidget* window : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&dialog)}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    CaptionStrip* strip = stripOf(*window);
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(window->windowHandle()->flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowHandle()->frameMargins().isNull()) << "a caption bar of Qt's own";
    EXPECT_EQ(strip->geometry(), QRect(0, 0, window->width(), strip->height()));
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (control == strip || control->isWindow() || !control->isVisible()) continue;
      EXPECT_GE(control->y(), strip->height()) << control->objectName().toStdString();
    }
  }
  const QList<QAbstractButton*> formButtons = stripOf(form)->findChildren<QAbstractButton*>();
  ASSERT_EQ(formButtons.size(), 1);
  EXPECT_EQ(formButtons.front(), stripOf(form)->closeButton());
  EXPECT_EQ(formButtons.front()->accessibleName(), QStringLiteral("Close"));
  EXPECT_TRUE(stripOf(dialog)->findChildren<QAbstractButton*>().isEmpty());
  EXPECT_EQ(form.menuBar()->y(), stripOf(form)->height());
}

// The strip shows the window's caption as it is now: the count that a click on the window's free
// area shows, then the usual caption again.
TEST_F(CaptionStripOnScreen, TheStripShowsTheCurrentCaption) {
  showForm();
  const std::optional<QPoint> at = whereShown(form);
  ASSERT_TRUE(at);
  const QImage usual = stripOf(form)->grab().toImage();

  form.setCaption("Error in Note On - count:  3");
  EXPECT_NE(stripOf(form)->grab().toImage(), usual);
  EXPECT_EQ(whereShown(form, at), at) << "the screen does not show the new caption";

  form.setCaption(Form1::kCaption);
  EXPECT_EQ(stripOf(form)->grab().toImage(), usual);
  EXPECT_EQ(whereShown(form, at), at);
}

TEST_F(CaptionStripOnScreen, DraggingTheStripMovesTheWindow) {
  showForm();
  pointerAway();
  const std::optional<QPoint> at = whereShown(form);
  ASSERT_TRUE(at);
  // Towards the middle of the screen, so that the whole window stays on it.
  const QPoint by(at->x() < 300 ? 120 : -120, at->y() < 250 ? 90 : -90);

  PressCounter pressed(*stripOf(form));
  pointTo(onStrip(*at));
  ASSERT_TRUE(screen->pointer({QStringLiteral("mousedown"), QStringLiteral("1")}));
  // The compositor moves the window with the pointer once the program has asked it to: after the
  // press has come.
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return pressed.presses == 1; }));
  for (int step = 1; step <= 6; ++step) {
    pointTo(onStrip(*at) + by * step / 6);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(screen->pointer({QStringLiteral("mouseup"), QStringLiteral("1")}));
  pointerAway();

  EXPECT_EQ(whereShown(form, *at + by), *at + by);
  EXPECT_FALSE(form.isUnloaded());
}

// A double click on a caption bar maximises a window on most desktops; these keep their size.
TEST_F(CaptionStripOnScreen, ADoubleClickOnTheStripLeavesTheWindowAsItIs) {
  showForm();
  pointerAway();
  const std::optional<QPoint> at = whereShown(form);
  ASSERT_TRUE(at);
  const QSize designed = form.size();

  PressCounter pressed(*stripOf(form));
  pointTo(onStrip(*at));
  ASSERT_TRUE(screen->pointer({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                               QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
  ASSERT_TRUE(sonvue_test::processEventsUntil([&] { return pressed.presses >= 1; }));
  QElapsedTimer answering;
  answering.start();
  sonvue_test::processEventsUntil([&] { return answering.elapsed() > 500; });
  pointerAway();

  EXPECT_FALSE(form.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  EXPECT_EQ(form.size(), designed);
  EXPECT_EQ(whereShown(form, at), at);
}

TEST_F(CaptionStripOnScreen, CloseOnTheStripEndsTheProgram) {
  showForm();
  pointerAway();
  const std::optional<QPoint> at = whereShown(form);
  ASSERT_TRUE(at);
  QAbstractButton* close = stripOf(form)->closeButton();
  ASSERT_NE(close, nullptr);

  pointTo(*at + close->mapTo(&form, close->rect().center()));
  ASSERT_TRUE(screen->pointer({QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(sonvue_test::processEventsUntil([&] { return form.isUnloaded(); }));
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
