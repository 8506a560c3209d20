#pragma once

#include <QWidget>

//! An unseen notification for screen readers: say() has a reader speak a sentence wherever the
//! focus is ("notification" and the sentence, in Orca's words). Screen readers speak no change of
//! a window's name as Qt 6.4 reports it, so the window's caption changes are said through this.
class SpokenNotice : public QWidget {
  Q_OBJECT

 public:
  explicit SpokenNotice(QWidget* parent);

  void say(const QString& sentence);
};
