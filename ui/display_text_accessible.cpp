/*
 * Answers a screen reader's questions about a plain text box from the box's own document, caret
 * and viewport. Installing registers a factory with Qt, which calls it when an object needs an
 * accessible interface; null leaves the object to Qt's other factories. Offsets are document
 * positions from 0 to characterCount(), and no text is cached, so the answers follow the box as it
 * changes. Questions about lines go through the document's blocks, those about places through
 * viewport coordinates.
 */
#include "ui/display_text_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace {

class DisplayTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit DisplayTextAccessible(QPlainTextEdit* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

  // Qt reaches the text methods through this cast; without it the box would count as a widget that
  // has no text.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = !box()->isReadOnly();
    s.readOnly = box()->isReadOnly();
    return s;
  }

  // There is at most one selection, number 0. Another index, or a caret without a selection, gives
  // the empty range 0 to 0.
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    const QTextCursor cursor = box()->textCursor();
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && cursor.hasSelection()) {
      *startOffset = cursor.selectionStart();
      *endOffset = cursor.selectionEnd();
    }
  }
  int selectionCount() const override { return box()->textCursor().hasSelection() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int) override {
    // textCursor() returns a copy, so the box changes only once the cursor is set back. The caret
    // stays where it is and the anchor joins it.
    QTextCursor cursor = box()->textCursor();
    cursor.clearSelection();
    box()->setTextCursor(cursor);
  }
  void setSelection(int, int startOffset, int endOffset) override {
    QTextCursor cursor = box()->textCursor();
    // The first call places the anchor, the second moves the caret alone: start 5 and end 2 select
    // the same text as 2 and 5, but leave the caret at 2.
    cursor.setPosition(clamped(startOffset));
    cursor.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
    box()->setTextCursor(cursor);
  }
  int cursorPosition() const override { return box()->textCursor().position(); }
  void setCursorPosition(int position) override {
    QTextCursor cursor = box()->textCursor();
    cursor.setPosition(clamped(position));
    box()->setTextCursor(cursor);
  }
  QString text(int startOffset, int endOffset) const override {
    // A cursor of its own on the document leaves the user's caret and selection alone.
    QTextCursor cursor(box()->document());
    cursor.setPosition(clamped(startOffset));
    cursor.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
    // Qt separates blocks with a paragraph separator here. One character replaces one, so offsets
    // into the result still match the document.
    return cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  }
  // The document also counts the separator that closes its last block: an empty text counts 1
  // there and 0 here, "ab\ncd" 6 there and 5 here.
  int characterCount() const override { return box()->document()->characterCount() - 1; }
  //! Where the character is drawn, on the screen.
  QRect characterRect(int offset) const override {
    QTextCursor cursor(box()->document());
    cursor.setPosition(clamped(offset));
    QRect rect = box()->cursorRect(cursor);
    // cursorRect gives the place and height of a caret, so the width has to come from the
    // character.
    rect.setWidth(box()->fontMetrics().horizontalAdvance(box()->document()->characterAt(offset)));
    return QRect(box()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return box()->cursorForPosition(box()->viewport()->mapFromGlobal(point)).position();
  }
  void scrollToSubstring(int startIndex, int endIndex) override {
    // ensureCursorVisible follows the box's caret, so the range is selected first; this replaces
    // the user's selection and leaves the caret at endIndex.
    setSelection(0, startIndex, endIndex);
    box()->ensureCursorVisible();
  }
  //! No attributes: the whole text is one run.
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

  // A screen reader asks for lines at every step of its review. Qt's own answers build the whole
  // text for each question, which at 20,000 lines costs far more than the line: these give the
  // same answers from the line's own block. Other boundaries keep Qt's answers.
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                           int* endOffset) const override {
    if (!isLines(type)) return QAccessibleTextInterface::textBeforeOffset(offset, type, startOffset, endOffset);
    // An offset of -1 stands for the end of the text. In "ab\ncd", offset 4 lies in the second
    // block, so the answer is "ab\n" from 0 to 3.
    if (offset == -1) offset = characterCount();
    if (offset <= 0) return noLine(startOffset, endOffset);
    return line(block(offset).previous(), startOffset, endOffset);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                       int* endOffset) const override {
    if (!isLines(type)) return QAccessibleTextInterface::textAtOffset(offset, type, startOffset, endOffset);
    if (offset == -1) offset = characterCount();
    if (offset < 0) return noLine(startOffset, endOffset);
    return line(block(offset), startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                          int* endOffset) const override {
    if (!isLines(type)) return QAccessibleTextInterface::textAfterOffset(offset, type, startOffset, endOffset);
    if (offset == -1) offset = characterCount();
    // Nothing follows the end of the text. In "ab\ncd", offset 1 gives "cd" from 3 to 5, while
    // offset 4 has no next block and gives no line.
    if (offset < 0 || offset >= characterCount()) return noLine(startOffset, endOffset);
    return line(block(offset).next(), startOffset, endOffset);
  }

 private:
  //! Qt makes no difference between lines and paragraphs: both end at a line end.
  static bool isLines(QAccessible::TextBoundaryType type) {
    return type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary;
  }
  //! The block that holds `offset`; invalid beyond the text, and in an empty text.
  QTextBlock block(int offset) const {
    // An empty document still has one block, which would otherwise be reported as an empty line at
    // 0.
    if (characterCount() == 0 || offset > characterCount()) return {};
    return box()->document()->findBlock(offset);
  }
  //! The text of `block` with its line end, and where it is; no line for an invalid block.
  static QString line(const QTextBlock& block, int* startOffset, int* endOffset) {
    if (!block.isValid()) return noLine(startOffset, endOffset);
    QString text = block.text();
    // The last block has no line end in the text, so adding one would put endOffset beyond
    // characterCount().
    if (block.next().isValid()) text += QLatin1Char('\n');
    *startOffset = block.position();
    *endOffset = block.position() + static_cast<int>(text.size());
    return text;
  }
  static QString noLine(int* startOffset, int* endOffset) {
    *startOffset = *endOffset = -1;
    return {};
  }

  QPlainTextEdit* box() const { return static_cast<QPlainTextEdit*>(widget()); }
  // QTextCursor refuses a position outside the document and stays where it was, so offsets are
  // first brought to the nearer end.
  int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }
};

QAccessibleInterface* displayTextAccessible(const QString& className, QObject* object) {
  // The name is compared as text: renaming the class without changing it here still compiles, but
  // the box then falls back to Qt's own interface. Qt owns the object returned.
  if (className == QLatin1String("DisplayTextBox") && object->isWidgetType())
    return new DisplayTextAccessible(static_cast<QPlainTextEdit*>(object));
  return nullptr;
}

}  // namespace

void installDisplayTextAccessible() {
  // Each box's constructor calls this, but the static's initialiser runs only at the first call,
  // so the factory is registered once.
  static const bool installed = (QAccessible::installFactory(displayTextAccessible), true);
  static_cast<void>(installed);
}
