/*
 * Has a sentence spoken by storing it as the accessible name of a hidden widget and sending a show
 * event for it, while a factory gives that widget the notification role.
 */
#include "ui/spoken_notice.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* spokenNoticeAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(SpokenNotice::staticMetaObject.className()) && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
  return nullptr;
}

}  // namespace

SpokenNotice::SpokenNotice(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(spokenNoticeAccessible), true);
  static_cast<void>(factoryInstalled);
  hide();
}

void SpokenNotice::say(const QString& sentence) {
  // The name goes in first, as a reader may fetch it once the event arrives.
  setAccessibleName(sentence);
  // A reader speaks a notification when it shows.
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}
