#pragma once

#include <cstdint>

#include "messages/monitor_host.h"
#include "messages/piano1.h"

enum class GuardVerdict { Pass, Drop };

//! Tracks sounding keys per channel for Note Off (0x80-0x8F) and Note On (0x90-0x9F) messages,
//! counts a Note On for a key that is already sounding and, while "Prevent Duplicate Notes?" is
//! checked, drops it. A note number outside 0-127 has no cell: it passes and changes nothing.
GuardVerdict DuplicateNoteGuard(PIANO1& state, MonitorHost& host, std::int16_t status,
                                std::int16_t data1, std::int16_t data2, int channel);
