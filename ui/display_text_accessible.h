#pragma once

//! Publishes the display text box (DisplayTextBox) to screen readers with the position of each character where it
//! is drawn, so that a reader moves through the lines one by one; Qt's own interface gives every
//! line of a plain text box the position of the first. Installed once; costs nothing per append.
void installDisplayTextAccessible();
