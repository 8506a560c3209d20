#pragma once

#include <cstdint>

#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "messages/piano1.h"

//! What the port set-up needs of the device dialog: the current list positions and the warning.
class PortSetupView {
 public:
  virtual ~PortSetupView() = default;
  virtual std::int16_t ComboMidiInPosition() const = 0;
  virtual std::int16_t ComboMidiOutPosition() const = 0;
  //! Shows "Cannot open MIDI Output port" and returns once the user has closed it.
  virtual void warnOutputNotOpened() = 0;
};

//! Closes the input and reopens it on the device at list position − 1; position 0 opens nothing.
void OpenInputPort(PortkitLib::MIDIInput& MIDIInput1, std::int16_t comboMidiInPosition);

//! Closes the output and reopens it on the device at list position − 2 (position 1 is the
//! virtual output, device −1); position 0 opens nothing.
void OpenOutputPort(PortkitLib::MIDIOutput& MIDIOutput1, std::int16_t comboMidiOutPosition);

//! Closes both ports and reopens them for the confirmed choice. Returns 1 when the chosen ports
//! are open, 0 when one failed: a failed input is silent and leaves the output as it was, a
//! failed output is reported through the view's warning.
std::int16_t ApplyDeviceChoice(const PIANO1& state, PortkitLib::MIDIInput& MIDIInput1,
                               PortkitLib::MIDIOutput& MIDIOutput1, PortSetupView& view);
