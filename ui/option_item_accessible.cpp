/*
 * Describes menus and their items to screen readers. A factory registered with Qt answers for
 * QMenu and QAction objects. A menu's interface finds its children by querying Qt for each action,
 * which comes back through the factory and yields an item interface; the item's parent query leads
 * to the menu the same way. Items read text, state and place live from the action and menu, so
 * nothing has to be updated when these change.
 */
#include "ui/option_item_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWindow>

namespace {

//! An item of a menu: a check box for an option, else a plain menu item or a separator.
class OptionItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  OptionItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}

  bool isValid() const override { return menu_ && action_; }
  QObject* object() const override { return action_; }
  QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !action_) return {};
    // Drops the mnemonic marks, so "E&xit" is read as "Exit".
    return QString(action_->text()).remove(QLatin1Char('&'));
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // The geometry is relative to the menu, while accessibility clients expect screen coordinates.
    const QRect local = menu_->actionGeometry(action_);
    return QRect(menu_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override {
    // Tested first because a separator is a QAction too and would otherwise pass for a menu item.
    if (action_ && action_->isSeparator()) return QAccessible::Separator;
    return action_ && action_->isCheckable() ? QAccessible::CheckBox : QAccessible::MenuItem;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    s.checkable = action_->isCheckable();
    s.checked = action_->isChecked();
    s.disabled = !action_->isEnabled();
    // An item of a closed menu counts as invisible even if its action is visible.
    s.invisible = !action_->isVisible() || !menu_->isVisible();
    s.focusable = true;
    // Actions are not widgets and cannot hold the keyboard focus; the menu's highlighted item
    // stands in for it.
    s.focused = menu_->activeAction() == action_;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: the class has two bases, and a bare void pointer to this would point at
    // the first one, not at the action interface the caller expects.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override {
    // An empty list also makes doAction refuse separators.
    if (!action_ || action_->isSeparator()) return {};
    return {action_->isCheckable() ? toggleAction() : pressAction()};
  }
  void doAction(const QString& name) override {
    // Acts like choosing the item: a checkable one flips its mark, and triggered handlers run
    // before this returns. For MIDI Setup that means only after the modal dialog has closed.
    if (isValid() && actionNames().contains(name)) action_->trigger();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // A reader may keep the interface after the menu or action is destroyed; these pointers then
  // turn null and isValid() reports it.
  QPointer<QMenu> menu_;
  QPointer<QAction> action_;
};

//! A menu whose items are OptionItemAccessible: Qt's own menu interface finds only its own kinds
//! of items among its children, and a reader takes an item it cannot find for a dead one.
class OptionMenuAccessible : public QAccessibleWidget {
 public:
  explicit OptionMenuAccessible(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

  // Counts separators and hidden items too. child and indexOfChild use the same list, so the
  // indexes agree: in the File menu MIDI Setup is 0, the separator 1 and Exit 2.
  int childCount() const override { return static_cast<int>(menu()->actions().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAction*> actions = menu()->actions();
    return index >= 0 && index < actions.size() ? QAccessible::queryAccessibleInterface(actions.at(index)) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // An interface whose object is no action casts to null, which the list does not contain, so
    // the result is -1.
    return static_cast<int>(menu()->actions().indexOf(qobject_cast<QAction*>(child->object())));
  }
  QAccessibleInterface* parent() const override {
    // A submenu's action sits in another menu, so its item there becomes the parent. For a menu in
    // the menu bar this factory offers no item, and unless Qt finds another the widget's parent is
    // used.
    if (QAccessibleInterface* item = QAccessible::queryAccessibleInterface(menu()->menuAction())) return item;
    return QAccessibleWidget::parent();
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QString(menu()->title()).remove(QLatin1Char('&'));
    return QAccessibleWidget::text(t);
  }

 private:
  QMenu* menu() const { return static_cast<QMenu*>(widget()); }
};

// Qt calls this with the object's class name and then its base classes' names until a factory
// answers, so subclasses of QMenu are covered as well. Null passes the object on.
QAccessibleInterface* optionItemAccessible(const QString& className, QObject* object) {
  if (auto* menu = qobject_cast<QMenu*>(object); menu && className == QLatin1String("QMenu"))
    return new OptionMenuAccessible(menu);
  auto* action = qobject_cast<QAction*>(object);
  if (className != QLatin1String("QAction") || !action) return nullptr;
  // An action shown in several menus gets a single interface, tied to the first menu found.
  for (QObject* shownIn : action->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(shownIn)) return new OptionItemAccessible(menu, action);
  return nullptr;
}

}  // namespace

void installOptionItemAccessible() {
  // A static local is initialised once, so repeated calls register the factory a single time; the
  // comma expression merely supplies a value for it.
  static const bool installed = (QAccessible::installFactory(optionItemAccessible), true);
  static_cast<void>(installed);
}
