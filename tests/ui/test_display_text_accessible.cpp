// The display's text as a screen reader reads it, line by line.
#include <gtest/gtest.h>

#include <QAccessible>

#include "ui/display_text_box.h"

namespace {

// The display answers a reader's questions for lines from the line's own block: the answers
// must be those of Qt's own, which builds the whole text to find them, for every offset and
// every kind of text: appended lines, lines typed without a line end, empty lines.
TEST(DisplayTextAccessible, LinesAreThoseQtsOwnAnswersGive) {
  DisplayTextBox box;
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&box)->textInterface();
  ASSERT_NE(text, nullptr);
  using Question = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
  const struct {
    const char* name;
    Question question;
  } questions[] = {{"before", &QAccessibleTextInterface::textBeforeOffset},
                   {"at", &QAccessibleTextInterface::textAtOffset},
                   {"after", &QAccessibleTextInterface::textAfterOffset}};

  for (const char* shown : {"", "90 3C 64\n", "90 3C 64\nSYSEX\n80 3C 0\n", "typed", "90 3C 64\ntyped",
                            "\n", "\n\n90 3C 64\n\n", "a\n\nb"}) {
    box.setPlainText(QString::fromLatin1(shown));
    for (const auto& q : questions) {
      for (const auto type : {QAccessible::LineBoundary, QAccessible::ParagraphBoundary}) {
        for (int offset = -2; offset <= text->characterCount() + 2; ++offset) {
          SCOPED_TRACE(testing::Message() << q.name << " " << offset << " in \"" << shown << "\", boundary " << type);
          int start = -9, end = -9, qtStart = -9, qtEnd = -9;
          const QString line = (text->*q.question)(offset, type, &start, &end);
          // Qt's own answer: the interface's base implementation, called as such.
          QString qtLine;
          if (q.question == questions[0].question)
            qtLine = text->QAccessibleTextInterface::textBeforeOffset(offset, type, &qtStart, &qtEnd);
          else if (q.question == questions[1].question)
            qtLine = text->QAccessibleTextInterface::textAtOffset(offset, type, &qtStart, &qtEnd);
          else
            qtLine = text->QAccessibleTextInterface::textAfterOffset(offset, type, &qtStart, &qtEnd);
          EXPECT_EQ(line, qtLine);
          EXPECT_EQ(start, qtStart);
          EXPECT_EQ(end, qtEnd);
        }
      }
    }
  }
}

}  // namespace
