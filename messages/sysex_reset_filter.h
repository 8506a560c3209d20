#pragma once

#include <string_view>

//! True when a SysEx message (whole, from its F0) is a General MIDI, GS or XG reset: any Universal
//! Non-Real-Time message to all devices, a GS reset or GS system mode set, or XG System On. Only
//! fixed byte positions are compared; manufacturer, model and checksum bytes are not examined.
bool IsResetSysEx(std::string_view sysEx);
