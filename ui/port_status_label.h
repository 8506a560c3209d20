#pragma once

#include <QLabel>

#include <cstdint>

//! A label that shows a port's state as its number (" 0", " 1", " 2") and tells a screen reader
//! what the number means. Its accessible name is the caption beside it; its description is a
//! sentence for the state ("Input receiving"). A change of state is announced: the read-out is
//! published as a notification that shows itself again, which screen readers speak wherever the
//! focus is, as they do not speak a change of name or description of an unfocused label.
//!
//! While the read-out is hidden its sentence waits for it to show: a screen reader that hears of
//! an object in a hidden window keeps it as not visible, and its review of the window then skips
//! the read-out for good. Qt announces the read-out as it shows.
class PortStatusLabel : public QLabel {
  Q_OBJECT

 public:
  //! `sentences` are indexed by state: closed, open, receiving.
  PortStatusLabel(const QString& accessibleName, const QStringList& sentences, QWidget* parent);

  //! Shows `portState`; announces it when it differs from the state shown before.
  void showState(std::int16_t portState);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QStringList sentences_;
  QString sentence_;  // for the state shown, published once the read-out is visible
  int shownState_ = -1;  // none yet
};
