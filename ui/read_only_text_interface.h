#pragma once

#include <QAccessibleTextInterface>
#include <QRect>
#include <QString>

//! The text interface of a control whose text a reader can read but not edit, select or step
//! through: one run of text, no caret, no selection. Each character is placed on the whole text's
//! rectangle.
class ReadOnlyTextInterface : public QAccessibleTextInterface {
 public:
  QString text(int startOffset, int endOffset) const override {
    return shownText().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(shownText().size()); }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return textRect(); }
  int offsetAtPoint(const QPoint&) const override { return 0; }
  void scrollToSubstring(int, int) override {}
  //! No attributes: the whole text is one run.
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

 protected:
  virtual QString shownText() const = 0;
  //! Where the text is drawn, in screen coordinates.
  virtual QRect textRect() const = 0;
};
