#pragma once

//! Publishes the items of menus to screen readers, a checkable one as a check box with its checked
//! state: the AT-SPI bridge of Qt 6.4 gives a menu item no checkable state, so an unchecked option
//! sounded like a command. Other items stay menu items. Installed once, before any menu is asked.
void installOptionItemAccessible();
