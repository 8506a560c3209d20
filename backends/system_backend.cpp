/*
 * Tries ALSA first and JACK second and returns the first backend that opens, so JACK is not
 * contacted when ALSA works.
 */
#include "backends/system_backend.h"

#include <string>

#include "backends/alsa/alsa_backend.h"
#include "backends/jack/jack_backend.h"
#include "ports/no_midi_system.h"

namespace PortkitLib {

std::unique_ptr<MidiBackend> makeSystemBackend() {
  auto alsa = AlsaBackend::create({});
  if (alsa) return std::move(*alsa);
  auto jack = JackBackend::create({});
  if (jack) return std::move(*jack);
  // Reached only when both attempts failed, so both hold a failure to quote.
  return std::make_unique<NoMidiSystem>("No MIDI system is available: " + alsa.failure().sentence + " " +
                                        jack.failure().sentence);
}

}  // namespace PortkitLib
