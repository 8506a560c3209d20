#pragma once

#include <QPlainTextEdit>

//! The display text: a multi-line box the user can type into, to which lines are appended at the
//! end without moving the user's caret, selection or view. It keeps the most recent
//! kMaximumLines lines; older ones are dropped from the top, so appending takes the same time
//! however long the program runs.
class DisplayTextBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaximumLines = 20000;

  explicit DisplayTextBox(QWidget* parent = nullptr);

  //! Appends `line` and a line end.
  void appendLine(const QString& line);
};
