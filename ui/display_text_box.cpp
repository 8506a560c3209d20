#include "ui/display_text_box.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "ui/display_text_accessible.h"

namespace {

constexpr QStringView kLineEnd = u"\r\n";

//! Where the text after the first `lines` line ends of `text` starts.
qsizetype offsetAfterLines(const QString& text, int lines) {
  qsizetype offset = 0;
  for (int i = 0; i < lines; ++i) offset = text.indexOf(QLatin1Char('\n'), offset) + 1;
  return offset;
}

}  // namespace

DisplayTextBox::DisplayTextBox(QWidget* parent) : QPlainTextEdit(parent) {
  installDisplayTextAccessible();
  // An undo history would keep every appended line for the whole run.
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab and Shift+Tab move the focus, as in every other control, instead of typing a tab.
  setTabChangesFocus(true);
  flushTimer_.setParent(this);
  flushTimer_.setObjectName(QStringLiteral("flushTimer"));
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kFlushInterval);
  connect(&flushTimer_, &QTimer::timeout, this, &DisplayTextBox::flushPendingLines);
}

void DisplayTextBox::appendLine(QStringView line) {
  pending_.append(line);
  pending_.append(kLineEnd);
  lineQueued();
}

void DisplayTextBox::appendLine(QLatin1StringView line) {
  pending_.append(line);
  pending_.append(kLineEnd);
  lineQueued();
}

void DisplayTextBox::lineQueued() {
  // Lines beyond the maximum would be dropped from the top at once anyway: the queue keeps no
  // more than twice as many, cutting the oldest in one go rather than one per line.
  if (++pendingLines_ == 2 * kMaximumLines) {
    pending_.remove(0, offsetAfterLines(pending_, kMaximumLines));
    pendingLines_ = kMaximumLines;
  }
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void DisplayTextBox::flushPendingLines() {
  flushTimer_.stop();
  if (pendingLines_ == 0) return;
  if (pendingLines_ > kMaximumLines) pending_.remove(0, offsetAfterLines(pending_, pendingLines_ - kMaximumLines));
  insertAtEnd(pending_);
  // Keeps the string's room for the next lines.
  pending_.resize(0);
  pendingLines_ = 0;
  sinceFlushBefore_ = sinceFlush_;
  sinceFlush_.start();
}

void DisplayTextBox::flushUnlessFlooded() {
  const bool flooded = sinceFlushBefore_.isValid() && !sinceFlushBefore_.hasExpired(kFlushInterval.count());
  // In a flood the lines go in at a pause of the input in the flush timer's last quarter rather
  // than with the timer, which may fire in the middle of a drain run: a flush there holds up
  // every message still queued.
  if (flooded && flushTimer_.remainingTimeAsDuration() > kFlushInterval / 4) return;
  flushPendingLines();
}

void DisplayTextBox::clearText() {
  flushTimer_.stop();
  pending_.resize(0);
  pendingLines_ = 0;
  clear();
}

void DisplayTextBox::insertAtEnd(const QString& text) {
  QTextDocument* doc = document();
  const int scrollBefore = verticalScrollBar()->value();

  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  const int oldEnd = end.position();
  // Text inserted at a cursor's position pushes that cursor along: only a caret or selection end
  // that stands at the very end is moved by appending, and is put back below.
  const QTextCursor user = textCursor();
  const bool caretAtEnd = user.position() == oldEnd;
  const bool anchorAtEnd = user.anchor() == oldEnd;

  end.insertText(text);

  if (caretAtEnd || anchorAtEnd) {
    QTextCursor restored = textCursor();
    const int anchor = anchorAtEnd ? oldEnd : restored.anchor();
    const int position = caretAtEnd ? oldEnd : restored.position();
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(restored);
  }
  // The view shows the same lines as before, one line higher for each line dropped from the top.
  const int dropped = trimOldestLines();
  verticalScrollBar()->setValue(std::max(0, scrollBefore - dropped));
}

int DisplayTextBox::trimOldestLines() {
  QTextDocument* doc = document();
  // The last block is the empty one after the last line end.
  const int excess = doc->blockCount() - 1 - kMaximumLines;
  if (excess < kTrimBatch) return 0;
  QTextCursor oldest(doc);
  oldest.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
  oldest.removeSelectedText();
  return excess;
}
