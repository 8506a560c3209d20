#include "ui/display_text_box.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/display_text_accessible.h"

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

void DisplayTextBox::appendLine(const QString& line) {
  pending_.push_back(line);
  // Lines beyond the maximum would be dropped from the top at once anyway.
  if (pending_.size() > static_cast<std::size_t>(kMaximumLines)) pending_.pop_front();
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void DisplayTextBox::flushPendingLines() {
  flushTimer_.stop();
  if (pending_.empty()) return;
  const QString lineEnd = QStringLiteral("\r\n");
  qsizetype length = 0;
  for (const QString& line : pending_) length += line.size() + lineEnd.size();
  QString text;
  text.reserve(length);
  for (const QString& line : pending_) text += line + lineEnd;
  pending_.clear();
  insertAtEnd(text);
}

void DisplayTextBox::clearText() {
  flushTimer_.stop();
  pending_.clear();
  clear();
}

void DisplayTextBox::insertAtEnd(const QString& text) {
  QTextDocument* doc = document();
  const int scrollBefore = verticalScrollBar()->value();

  // Stays where the text ended while the lines are inserted there; the document moves it up with
  // the rest when old lines are dropped from the top.
  QTextCursor oldEnd(doc);
  oldEnd.movePosition(QTextCursor::End);
  oldEnd.setKeepPositionOnInsert(true);
  // Text inserted at a cursor's position pushes that cursor along: only a caret or selection end
  // that stands at the very end is moved by appending, and is put back below.
  const QTextCursor user = textCursor();
  const bool caretAtEnd = user.position() == oldEnd.position();
  const bool anchorAtEnd = user.anchor() == oldEnd.position();

  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.insertText(text);

  if (caretAtEnd || anchorAtEnd) {
    QTextCursor restored = textCursor();
    const int anchor = anchorAtEnd ? oldEnd.position() : restored.anchor();
    const int position = caretAtEnd ? oldEnd.position() : restored.position();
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
