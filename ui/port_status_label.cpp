/*
 * Shows a port state as a number and gives screen readers a sentence in its place. showState()
 * picks the sentence and stores it in the label's accessible description, from which the
 * accessible object below serves it as text. That object is created through a factory that the
 * first label installs.
 */
#include "ui/port_status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "messages/display_format.h"

namespace {

//! A notification whose text is the sentence for the state, so that a reader's review of the
//! screen reads "Input receiving" where the number stands.
class PortStatusAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit PortStatusAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Notification) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast moves the pointer to the second base class, which a caller holding only a void
    // pointer could not do.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  //! The number the user sees.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }

  // The end offset is exclusive: 0 and 5 on "Input receiving" give "Input".
  QString text(int startOffset, int endOffset) const override { return sentence().mid(startOffset, endOffset - startOffset); }
  int characterCount() const override { return static_cast<int>(sentence().size()); }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return rect(); }
  int offsetAtPoint(const QPoint&) const override { return 0; }
  void scrollToSubstring(int, int) override {}
  //! No attributes: the whole text is one run.
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

 private:
  QString sentence() const { return widget()->accessibleDescription(); }
};

// Null leaves objects of other classes to the other factories.
QAccessibleInterface* portStatusAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(PortStatusLabel::staticMetaObject.className()) && object->isWidgetType())
    return new PortStatusAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

PortStatusLabel::PortStatusLabel(const QString& accessibleName, const QStringList& sentences, QWidget* parent)
    : QLabel(parent), sentences_(sentences) {
  // A static initialiser runs once, so further labels do not install the factory again.
  static const bool factoryInstalled = (QAccessible::installFactory(portStatusAccessible), true);
  static_cast<void>(factoryInstalled);
  setAccessibleName(accessibleName);
}

void PortStatusLabel::showState(std::int16_t portState) {
  setText(QString::fromStdString(SignPositionDecimal(portState)));
  // The starting value of -1 makes a first state of 0 count as a change.
  if (portState == shownState_) return;
  shownState_ = portState;
  // With three sentences, state 2 picks the last, while 3 falls back to the number just set as
  // text.
  sentence_ = portState >= 0 && portState < sentences_.size() ? sentences_.at(portState) : text();
  // State and sentence are already stored, so showEvent() can publish them later.
  if (!isVisible()) return;
  setAccessibleDescription(sentence_);
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void PortStatusLabel::showEvent(QShowEvent* event) {
  // Set before the label is announced as shown, so that a reader finds the latest sentence.
  setAccessibleDescription(sentence_);
  QLabel::showEvent(event);
}
