#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/in_memory_backend.h"
#include "tests/support/output_delivery.h"
#include "tests/support/wait_with_events.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"

namespace sonvue_test {

//! Raw MIDI bytes as the in-memory MIDI system takes and gives them.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

//! A keyboard "Keys" wired to an input and a synth "Synth" to an output; openBoth() opens them.
struct PortFixture {
  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  OutputDelivery synth{output, backend, "Synth"};

  void openBoth() {
    input.setDeviceIndex(0);
    input.setPortCommand(PortkitLib::PortCommand::Open);
    input.setPortCommand(PortkitLib::PortCommand::Start);
    output.setDeviceIndex(0);
    output.setPortCommand(PortkitLib::PortCommand::Open);
  }
  void play(const std::string& raw) { backend.pushInput("Keys", raw); }
  //! What the synth got, once it has had every message sent to it.
  std::vector<std::string> synthGot() const { return synth.got(); }
  //! Closes the output and waits until the synth is closed: by then every message the output was
  //! sent has had its outcome. The settle that follows delivers the reports about them.
  bool closeOutputAndWait() {
    auto closes = [this] {
      const auto events = backend.events();
      return std::count(events.begin(), events.end(), "close out Synth");
    };
    const auto before = closes();
    output.setPortCommand(PortkitLib::PortCommand::Close);
    const bool closed = sonvue_test::waitWithEvents([&] { return closes() > before; });
    settle();
    return closed;
  }
};

}  // namespace sonvue_test
