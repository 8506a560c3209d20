#pragma once

#include <memory>

#include "ports/midi_backend.h"

namespace PortkitLib {

//! The MIDI system of this machine, picked without any setting: ALSA when its sequencer can be
//! opened, else JACK when a server runs (never started for us), else a backend without devices
//! (systemName "none") whose opens fail with a readable reason.
std::unique_ptr<MidiBackend> makeSystemBackend();

}  // namespace PortkitLib
