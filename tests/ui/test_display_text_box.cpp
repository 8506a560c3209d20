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
  box.verticalScrollBar()->setValue(12000);
  const QString shownBefore = firstVisibleLine();
  appendNumbered(kMax, kMax + DisplayTextBox::kTrimBatch - 1);
  EXPECT_EQ(box.document()->firstBlock().text(), QStringLiteral("0")) << "trimmed in batches only";
  appendNumbered(kMax + DisplayTextBox::kTrimBatch - 1, kMax + DisplayTextBox::kTrimBatch);
  EXPECT_EQ(box.document()->firstBlock().text(), QString::number(DisplayTextBox::kTrimBatch));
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

}  // namespace
