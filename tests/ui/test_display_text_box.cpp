/*
 * Checks how DisplayTextBox takes in lines. appendLine puts a line in a queue, and
 * flushPendingLines, flushUnlessFlooded or the timer named flushTimer moves the queue into the
 * document. The tests feed numbered or MIDI-like lines, cause a flush one of these ways, then read
 * the document, caret and scroll bar. They pin down that a flush leaves the user's view alone and
 * that old lines go once there are too many.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "ui/display_text_box.h"

namespace {

class DisplayTextBoxTest : public testing::Test {
 protected:
  DisplayTextBoxTest() {
    box.resize(361, 337);
    box.show();
  }
  // Appends the half-open range from..to-1 and flushes once at the end, so the whole range enters
  // the text together. A line's text is its number, so the text of a block tells which lines were
  // cut before it.
  void appendNumbered(int from, int to) {
    for (int i = from; i < to; ++i) box.appendLine(QString::number(i));
    box.flushPendingLines();
  }
  QString firstVisibleLine() {
    return box.cursorForPosition(QPoint(4, 4)).block().text();
  }
  DisplayTextBox box;
};

TEST_F(DisplayTextBoxTest, LinesEndInALineEndAndClearEmptiesTheTextAndTheQueue) {
  box.appendLine(QStringLiteral("90 3C 64"));
  box.appendLine(QStringLiteral("SYSEX"));
  EXPECT_EQ(box.toPlainText(), QString()) << "lines wait for the next flush";
  box.flushPendingLines();
  EXPECT_EQ(box.toPlainText(), QStringLiteral("90 3C 64\nSYSEX\n"));
  // This line is still in the queue when clearText runs. If only the document were emptied, the
  // next flush would bring it back.
  box.appendLine(QStringLiteral("pending"));
  box.clearText();
  box.flushPendingLines();
  EXPECT_EQ(box.toPlainText(), QString());
}

TEST_F(DisplayTextBoxTest, AppendingMovesNeitherCaretNorSelectionNorView) {
  struct Case {
    const char* what;
    int anchor, position;  // in the text before appending; -1 = at the end
  };
  const Case cases[] = {{"caret at the start", 0, 0},
                        {"caret at the end", -1, -1},
                        {"selection up to the end", 10, -1},
                        {"selection from the end backwards", -1, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    box.clearText();
    appendNumbered(0, 200);
    box.verticalScrollBar()->setValue(50);
    const QString shownBefore = firstVisibleLine();
    const int end = box.document()->characterCount() - 1;
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(c.anchor < 0 ? end : c.anchor);
    cursor.setPosition(c.position < 0 ? end : c.position, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    // Setting the cursor may scroll to the caret, so the view is put back to 50 before the append
    // under test.
    box.verticalScrollBar()->setValue(50);

    appendNumbered(200, 210);
    EXPECT_EQ(box.textCursor().anchor(), c.anchor < 0 ? end : c.anchor);
    EXPECT_EQ(box.textCursor().position(), c.position < 0 ? end : c.position);
    EXPECT_EQ(box.verticalScrollBar()->value(), 50);
    EXPECT_EQ(firstVisibleLine(), shownBefore);
  }
}

TEST_F(DisplayTextBoxTest, KeepsTheMostRecentLinesAndTheViewOnTheSameText) {
  constexpr int kMax = DisplayTextBox::kMaximumLines;
  appendNumbered(0, kMax);
  // The line on top must survive the trim for the last check to hold, so this value has to stay
  // above kTrimBatch and within the scroll range of kMax lines.
  box.verticalScrollBar()->setValue(12000);
  const QString shownBefore = firstVisibleLine();
  appendNumbered(kMax, kMax + DisplayTextBox::kTrimBatch - 1);
  EXPECT_EQ(box.document()->firstBlock().text(), QStringLiteral("0")) << "trimmed in batches only";
  appendNumbered(kMax + DisplayTextBox::kTrimBatch - 1, kMax + DisplayTextBox::kTrimBatch);
  EXPECT_EQ(box.document()->firstBlock().text(), QString::number(DisplayTextBox::kTrimBatch));
  // The line end after the last line leaves an empty block, hence one block more than there are
  // lines.
  EXPECT_EQ(box.document()->blockCount(), kMax + 1);
  EXPECT_EQ(firstVisibleLine(), shownBefore);
}

TEST_F(DisplayTextBoxTest, QueuedLinesReachTheTextWhenTheFortyMillisecondFlushTimerFires) {
  using namespace std::chrono_literals;
  const auto* timer = box.findChild<QTimer*>(QStringLiteral("flushTimer"));
  ASSERT_NE(timer, nullptr);
  box.appendLine(QStringLiteral("B0 7 64"));
  EXPECT_TRUE(box.toPlainText().isEmpty());
  ASSERT_TRUE(timer->isActive());
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_EQ(timer->intervalAsDuration(), 40ms);
  // A later line does not push the flush back: under a flood lines still show every 40 ms.
  const auto remaining = timer->remainingTimeAsDuration();
  box.appendLine(QStringLiteral("B0 7 65"));
  EXPECT_LE(timer->remainingTimeAsDuration(), remaining);

  QElapsedTimer guard;  // only against a hang
  guard.start();
  while (timer->isActive() && guard.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QCoreApplication::processEvents();
  EXPECT_EQ(box.toPlainText(), QStringLiteral("B0 7 64\nB0 7 65\n"));
}

// A drain that ends with an empty input queue puts its lines in at once, unless lines already
// went in twice in the last 40 ms (a flood): then the flush timer must take them, in order.
TEST_F(DisplayTextBoxTest, LinesLeftWaitingInAFloodReachTheTextInOrderWithTheFlushTimer) {
  const auto* timer = box.findChild<QTimer*>(QStringLiteral("flushTimer"));
  ASSERT_NE(timer, nullptr);
  box.appendLine(QLatin1StringView("90 3C 64"));
  box.flushUnlessFlooded();
  EXPECT_EQ(box.toPlainText(), QStringLiteral("90 3C 64\n")) << "the first lines show at once";
  box.appendLine(QStringLiteral("80 3C 0"));
  box.appendLine(QLatin1StringView("B0 40 7F"));
  box.flushUnlessFlooded();
  box.appendLine(QStringLiteral("SYSEX"));
  box.flushUnlessFlooded();
  // Run quickly, the third call falls within 40 ms of two flushes and SYSEX waits. On a slow
  // machine it may go in at once, so both outcomes pass.
  EXPECT_TRUE(box.toPlainText().endsWith(QStringLiteral("SYSEX\n")) || timer->isActive())
      << "a line left waiting needs the timer";

  QElapsedTimer guard;  // only against a hang
  guard.start();
  while (timer->isActive() && guard.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(box.toPlainText(), QStringLiteral("90 3C 64\n80 3C 0\nB0 40 7F\nSYSEX\n"));
}

// Lines queued faster than they are flushed: only the most recent kMaximumLines reach the text,
// whether the queue cut them as they came (beyond twice the maximum) or the flush did.
TEST_F(DisplayTextBoxTest, AFloodQueuedBeyondTheMaximumKeepsItsMostRecentLinesInOrder) {
  constexpr int kMax = DisplayTextBox::kMaximumLines;
  // The oldest line kept is number queued - kMax: 3, kMax and kMax + 5. The excess of 3 is cut
  // exactly here, with no wait for a full trim batch.
  for (const int queued : {kMax + 3, 2 * kMax, 2 * kMax + 5}) {
    SCOPED_TRACE(queued);
    box.clearText();
    appendNumbered(0, queued);
    EXPECT_EQ(box.document()->blockCount(), kMax + 1);
    EXPECT_EQ(box.document()->firstBlock().text(), QString::number(queued - kMax));
    EXPECT_EQ(box.document()->findBlockByNumber(kMax / 2).text(), QString::number(queued - kMax + kMax / 2));
    EXPECT_EQ(box.document()->lastBlock().previous().text(), QString::number(queued - 1));
  }
}

}  // namespace
