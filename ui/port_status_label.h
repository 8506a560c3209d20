#pragma once

#include <QLabel>

#include <cstdint>

//! A label that shows a port's state as its number (" 0", " 1", " 2") and tells a screen reader
//! what the number means. Its accessible name is the caption beside it; its description is a
//! sentence for the state ("Input receiving"). A change of state is announced: the read-out is
//! published as a notification that shows itself again, which screen readers speak wherever the
//! focus is, as they do not speak a change of name or description of an unfocused label.
class PortStatusLabel : public QLabel {
  Q_OBJECT

 public:
  //! `sentences` are indexed by state: closed, open, receiving.
  PortStatusLabel(const QString& accessibleName, const QStringList& sentences, QWidget* parent);

  //! Shows `portState`; announces it when it differs from the state shown before.
  void showState(std::int16_t portState);

 private:
  QStringList sentences_;
  int shownState_ = -1;  // none yet
};
