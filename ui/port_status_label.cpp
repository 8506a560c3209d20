#include "ui/port_status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "messages/display_format.h"

namespace {

class PortStatusAccessible : public QAccessibleWidget {
 public:
  explicit PortStatusAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Notification) {}

  //! The number the user sees.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* portStatusAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(PortStatusLabel::staticMetaObject.className()) && object->isWidgetType())
    return new PortStatusAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

PortStatusLabel::PortStatusLabel(const QString& accessibleName, const QStringList& sentences, QWidget* parent)
    : QLabel(parent), sentences_(sentences) {
  static const bool factoryInstalled = (QAccessible::installFactory(portStatusAccessible), true);
  static_cast<void>(factoryInstalled);
  setAccessibleName(accessibleName);
}

void PortStatusLabel::showState(std::int16_t portState) {
  setText(QString::fromStdString(SignPositionDecimal(portState)));
  if (portState == shownState_) return;
  shownState_ = portState;
  setAccessibleDescription(portState >= 0 && portState < sentences_.size() ? sentences_.at(portState) : text());
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}
