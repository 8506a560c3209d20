#pragma once

#include <QPushButton>

//! A push button of the two windows. Enter (or keypad Enter) presses it while it has the focus, as
//! Space does: Qt's own buttons take Enter only as a dialog's default button, and neither window
//! has one, so Enter on any other control presses no button.
class CommandButton : public QPushButton {
  Q_OBJECT

 public:
  CommandButton(const QString& text, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
