#pragma once

#include <QCoreApplication>

#include <string>
#include <vector>

#include "tests/support/in_memory_backend.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"

namespace testsupport {

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

//! Runs the event loop until nothing is pending (queued Message/Error events included).
inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

//! A keyboard "Keys" wired to an input and a synth "Synth" to an output, both open.
struct PortFixture {
  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};

  void openBoth() {
    input.setDeviceIndex(0);
    input.setPortCommand(PortkitLib::PortCommand::Open);
    input.setPortCommand(PortkitLib::PortCommand::Start);
    output.setDeviceIndex(0);
    output.setPortCommand(PortkitLib::PortCommand::Open);
  }
  void play(const std::string& raw) { backend.pushInput("Keys", raw); }
  std::vector<std::string> synthGot() const { return backend.sent("Synth"); }
};

}  // namespace testsupport
