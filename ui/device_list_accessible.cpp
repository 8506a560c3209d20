#include "ui/device_list_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QKeySequence>

#include "ui/device_combo_box.h"
#include "ui/read_only_text_accessible.h"

namespace {

//! A device list as Qt's own combo box interface publishes it (its open list as its one child,
//! "showmenu" and "press" to open or close it, expandable), with its entry as its text as well.
class DeviceListAccessible : public ReadOnlyTextAccessible {
 public:
  explicit DeviceListAccessible(QComboBox* list) : ReadOnlyTextAccessible(list, QAccessible::ComboBox) {}

  //! On Linux a list is named by its caption through the label's relation: its own name is its
  //! entry, as with Qt's own lists.
  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
      case QAccessible::Value:
        return list()->currentText();
      // A reader tells it as the key of the list's action, as for Qt's own lists.
      case QAccessible::Accelerator:
        return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
      // Not the tool tip, Qt's stand-in for a description: it is the entry again.
      case QAccessible::Description:
        return widget()->accessibleDescription();
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = list()->view()->isVisible();
    return s;
  }

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == list()->view() ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& actionName) override {
    if (actionName != showMenuAction() && actionName != pressAction()) return;
    if (list()->view()->isVisible())
      list()->hidePopup();
    else
      list()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 protected:
  QString shownText() const override { return list()->currentText(); }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* deviceListAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(DeviceComboBox::staticMetaObject.className()) && object->isWidgetType())
    return new DeviceListAccessible(static_cast<QComboBox*>(object));
  return nullptr;
}

}  // namespace

void installDeviceListAccessible() {
  static const bool installed = (QAccessible::installFactory(deviceListAccessible), true);
  static_cast<void>(installed);
}
