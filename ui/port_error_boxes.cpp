/*
 * Chains message boxes through their finished signal: report() opens the first one and returns at
 * once, and closing a box takes the next report off the queue and opens that.
 */
#include "ui/port_error_boxes.h"

#include <QMessageBox>

PortErrorBoxes::PortErrorBoxes(QString title, QWidget* parent)
    : QObject(parent), title_(std::move(title)), parent_(parent) {}

QString PortErrorBoxes::boxText(const QString& text, int times) {
  if (times == 1) return text;
  return text + QStringLiteral("\n(reported %1 times)").arg(times);
}

void PortErrorBoxes::report(const QString& text) {
  if (!openBox_) {
    shown_ = {text};
    showNext();
    return;
  }
  // Counts into the open box only while nothing waits: with A open and B waiting, another A queues
  // behind B, which keeps the order.
  if (waiting_.empty() && shown_.text == text) {
    openBox_->setText(boxText(text, ++shown_.times));
    return;
  }
  if (!waiting_.empty() && waiting_.back().text == text) {
    ++waiting_.back().times;
    return;
  }
  waiting_.push_back({text});
}

void PortErrorBoxes::discardWaiting() { waiting_.clear(); }

void PortErrorBoxes::showNext() {
  auto* box = new QMessageBox(QMessageBox::NoIcon, title_, boxText(shown_.text, shown_.times), QMessageBox::Ok,
                              parent_);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QDialog::finished, this, [this] {
    // Delete-on-close removes the box only later, so the pointer is cleared by hand here.
    openBox_ = nullptr;
    if (waiting_.empty()) return;
    shown_ = waiting_.front();
    waiting_.pop_front();
    showNext();
  });
  openBox_ = box;
  box->show();
}
