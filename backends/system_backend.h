#pragma once

#include <memory>

#include "ports/midi_backend.h"

namespace PortkitLib {

//! The MIDI system of this machine, picked without any setting: ALSA when its sequencer can be
//! opened, else JACK when a server runs (never started for us), else NoMidiSystem, which says why.
std::unique_ptr<MidiBackend> makeSystemBackend();

}  // namespace PortkitLib
