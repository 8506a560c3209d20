#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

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
  void appendLine(QStringView line);
  //! The same for a line of Latin-1 text (the message path's are ASCII), without converting it
  //! into a string of its own first.
  void appendLine(QLatin1StringView line);
  //! Puts the queued lines into the text now.
  void flushPendingLines();
  //! Puts the queued lines into the text now, unless lines went in twice already within the last
  //! kFlushInterval (a flood): they then go in at the first call once the flush timer is nearly
  //! due, or with the timer, kFlushInterval after the first of them at the latest. Called where
  //! the input has run dry: lines played by hand show at once, a note and what follows it closely
  //! too, while a flood whose input runs dry every few hundred lines (each JACK period) is shown
  //! about once per kFlushInterval instead of at every pause, since each flush costs a layout of
  //! the text's last screen and a repaint.
  void flushUnlessFlooded();
  //! Empties the text, queued lines included.
  void clearText();

 private:
  void lineQueued();
  void insertAtEnd(const QString& text);
  //! Drops the oldest lines beyond kMaximumLines; returns how many.
  int trimOldestLines();

  //! The queued lines, each with its line end, in one string: no allocation per line.
  QString pending_;
  int pendingLines_ = 0;
  QTimer flushTimer_;
  QElapsedTimer sinceFlush_;
  QElapsedTimer sinceFlushBefore_;
};
