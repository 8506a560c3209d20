#pragma once

#include <QtGlobal>

//! Call before the application object is made: picks Qt's own event dispatcher over glib's.
//! The message path pumps UI events four times per message, and glib's dispatcher takes and
//! releases its context lock several times per pump; without it the path in the main window
//! carries about a third more messages per second. A QT_NO_GLIB set by the user is kept.
inline void chooseQtEventLoop() {
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}
