#include "backends/system_backend.h"

#include <string>

#include "backends/alsa/alsa_backend.h"
#include "backends/jack/jack_backend.h"
#include "ports/no_midi_system.h"

namespace PortkitLib {

std::unique_ptr<MidiBackend> makeSystemBackend() {
  std::string alsaError, jackError;
  if (auto b = AlsaBackend::create({}, alsaError)) return b;
  if (auto b = JackBackend::create({}, jackError)) return b;
  return std::make_unique<NoMidiSystem>("No MIDI system is available: " + alsaError + " " + jackError);
}

}  // namespace PortkitLib
