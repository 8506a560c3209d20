#pragma once

#include "ports/wake_signal.h"

namespace PortkitLib {

//! Tells the ports that an open device may have gone away or the MIDI system may have stopped
//! answering; they then ask their connection's isAlive(). The backend raises it from whatever
//! thread learns of the change.
using DeviceChangeSignal = WakeSignal;

}  // namespace PortkitLib
