#pragma once

#include <QPlainTextEdit>
#include <QTimer>

#include <deque>

//! The display text: a multi-line box the user can type into, to which lines are appended at the
//! end without moving the user's caret, selection or view. It keeps at least the most recent
//! kMaximumLines lines: once kTrimBatch more have come, the oldest are dropped from the top in one
//! go, so appending takes the same time however long the program runs.
//!
//! Appended lines wait in a short queue and go into the text together: at flushPendingLines(),
//! or kFlushInterval after the first of them at the latest. A flood then costs one layout and one
//! repaint per flush instead of one per line.
class DisplayTextBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaximumLines = 20000;
  static constexpr int kTrimBatch = 1000;
  static constexpr auto kFlushInterval = std::chrono::milliseconds(40);

  explicit DisplayTextBox(QWidget* parent = nullptr);

  //! Queues `line` and a line end for the text.
  void appendLine(const QString& line);
  //! Puts the queued lines into the text now.
  void flushPendingLines();
  //! Empties the text, queued lines included.
  void clearText();

 private:
  void insertAtEnd(const QString& text);
  //! Drops the oldest lines beyond kMaximumLines; returns how many.
  int trimOldestLines();

  std::deque<QString> pending_;
  QTimer flushTimer_;
};
