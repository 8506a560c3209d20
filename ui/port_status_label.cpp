/*
 * Shows a port state as a number and gives screen readers a sentence for it. showState picks the
 * sentence and, if the label is visible, publishes it as the accessible description and announces
 * it; otherwise showEvent publishes the latest one. The accessible object made by the factory
 * reads its text from that description.
 */
#include "ui/port_status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "messages/display_format.h"
#include "ui/read_only_text_accessible.h"

namespace {

//! A notification whose text is the sentence for the state, so that a reader's review of the
//! screen reads "Input receiving" where the number stands.
class PortStatusAccessible : public ReadOnlyTextAccessible {
 public:
  explicit PortStatusAccessible(QWidget* label) : ReadOnlyTextAccessible(label, QAccessible::Notification) {}

  //! The number the user sees.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }

 protected:
  QString shownText() const override { return widget()->accessibleDescription(); }
};

// Returning null lets Qt try other factories; the widget check makes the cast valid.
QAccessibleInterface* portStatusAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(PortStatusLabel::staticMetaObject.className()) && object->isWidgetType())
    return new PortStatusAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

PortStatusLabel::PortStatusLabel(const QString& accessibleName, const QStringList& sentences, QWidget* parent)
    : QLabel(parent), sentences_(sentences) {
  // A static local, so the factory is installed once, by the first label built.
  static const bool factoryInstalled = (QAccessible::installFactory(portStatusAccessible), true);
  static_cast<void>(factoryInstalled);
  setAccessibleName(accessibleName);
}

void PortStatusLabel::showState(std::int16_t portState) {
  setText(QString::fromStdString(SignPositionDecimal(portState)));
  if (portState == shownState_) return;
  shownState_ = portState;
  // With three sentences, state 2 takes the last and state 3 falls back to the number set above.
  sentence_ = portState >= 0 && portState < sentences_.size() ? sentences_.at(portState) : text();
  if (!isVisible()) return;
  // Set before the event, so a reader that reacts to it finds the new sentence.
  setAccessibleDescription(sentence_);
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void PortStatusLabel::showEvent(QShowEvent* event) {
  setAccessibleDescription(sentence_);
  QLabel::showEvent(event);
}
