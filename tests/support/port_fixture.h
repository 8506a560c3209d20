#pragma once

#include <QCoreApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/in_memory_backend.h"
#include "tests/support/output_delivery.h"
#include "tests/support/wait_with_events.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"

namespace sonvue_test {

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
  //! sent has had its outcome, and every report about them has been raised.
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
