#include "ui/display_text_box.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

DisplayTextBox::DisplayTextBox(QWidget* parent) : QPlainTextEdit(parent) {
  // The last block is the empty one after the last line end.
  document()->setMaximumBlockCount(kMaximumLines + 1);
  // An undo history would keep every appended line for the whole run.
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void DisplayTextBox::appendLine(const QString& line) {
  QTextDocument* doc = document();
  const int scrollBefore = verticalScrollBar()->value();
  const int blocksBefore = doc->blockCount();

  // Stays where the text ended while the line is inserted there; the document moves it up with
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
  end.insertText(line + QStringLiteral("\r\n"));

  if (caretAtEnd || anchorAtEnd) {
    QTextCursor restored = textCursor();
    const int anchor = anchorAtEnd ? oldEnd.position() : restored.anchor();
    const int position = caretAtEnd ? oldEnd.position() : restored.position();
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(restored);
  }
  // The view shows the same lines as before, one line higher for each line dropped from the top.
  const int dropped = blocksBefore + 1 - doc->blockCount();
  verticalScrollBar()->setValue(scrollBefore - dropped);
}
