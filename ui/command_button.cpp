/*
 * Turns an Enter without modifiers into a click; every other key goes on to QPushButton.
 */
#include "ui/command_button.h"

#include <QKeyEvent>

CommandButton::CommandButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setAutoDefault(false);
  setDefault(false);
}

void CommandButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad's Enter carries KeypadModifier, so that one may be set.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}
