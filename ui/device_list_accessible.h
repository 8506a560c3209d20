#pragma once

//! Publishes the device lists to screen readers with their entry as their text, which a reader
//! speaks and shows in braille as the list's value. Qt 6.4's own list interface offers the entry
//! only as the list's name, which readers do not speak for a list that is labelled by a caption,
//! and the open list no selection to find it in. Installed once, before any list is asked.
void installDeviceListAccessible();
