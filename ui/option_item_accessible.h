#pragma once

//! Publishes checkable menu items to screen readers as check boxes with their checked state: the
//! AT-SPI bridge of Qt 6.4 gives a menu item no checkable state, so an unchecked option sounded
//! like a command. Installed once.
void installOptionItemAccessible();
