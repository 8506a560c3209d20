#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

class QMessageBox;
class QWidget;

//! The port error boxes of the main window: one box at a time, application-modal but without a
//! loop of its own. Reports that come while a box is open wait and show after it, in the order
//! they came; a report equal to the one before it (open or waiting) is not shown again but counted
//! there, and a box for a report that came n > 1 times in a row says so on a line of its own.
//! UI thread only.
class PortErrorBoxes : public QObject {
  Q_OBJECT

 public:
  PortErrorBoxes(QString title, QWidget* parent);

  //! Shows `text` now, or after the boxes before it.
  void report(const QString& text);
  //! Forgets the reports still waiting (shut-down); the open box, if any, stays until closed.
  void discardWaiting();

  //! What a box says for a report that came `times` times in a row.
  static QString boxText(const QString& text, int times);

 private:
  struct Report {
    QString text;
    int times = 1;
  };

  void showNext();

  QString title_;
  QWidget* parent_;
  QPointer<QMessageBox> openBox_;
  Report shown_;                // the report in the open box
  std::deque<Report> waiting_;  // oldest first
};
