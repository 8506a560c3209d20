#pragma once

#include <cstdint>

#include "messages/piano1.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "ui/port_setup.h"

namespace sonvue_test {

//! The device dialog as the port set-up sees it: two list positions and a warning that only
//! counts.
struct FakePortSetupView : PortSetupView {
  std::int16_t inPosition = 0;
  std::int16_t outPosition = 0;
  int warnings = 0;
  std::int16_t ComboMidiInPosition() const override { return inPosition; }
  std::int16_t ComboMidiOutPosition() const override { return outPosition; }
  void warnOutputNotOpened() override { ++warnings; }

  //! The user confirmed these list positions with Ok: what ApplyDeviceChoice returns.
  std::int16_t confirm(std::int16_t in, std::int16_t out, PIANO1& state, PortkitLib::MIDIInput& input,
                       PortkitLib::MIDIOutput& output) {
    inPosition = state.InDeviceChoice = in;
    outPosition = state.OutDeviceChoice = out;
    return ApplyDeviceChoice(state, input, output, *this);
  }
};

}  // namespace sonvue_test
