/*
 * Moves the MIDI ports onto the devices picked in the dialog, input first, then output.
 * ApplyDeviceChoice closes each port, has the matching open function reopen it from its list
 * position, and reads the port state afterwards to learn whether that worked.
 */
#include "ui/port_setup.h"

#include "midi/midi_bytes.h"

using PortkitLib::PortCommand;
using PortkitLib::kPortClosed;

void OpenInputPort(PortkitLib::MIDIInput& MIDIInput1, std::int16_t comboMidiInPosition) {
  if (MIDIInput1.PortState() != kPortClosed) MIDIInput1.setPortCommand(PortCommand::Close);
  if (comboMidiInPosition == 0) return;
  MIDIInput1.setDeviceIndex(static_cast<std::int16_t>(comboMidiInPosition - 1));
  MIDIInput1.setPortCommand(PortCommand::Open);
  MIDIInput1.setPortCommand(PortCommand::Start);
  MIDIInput1.setStatusFilter(midi::kActiveSensing, true);
}

void OpenOutputPort(PortkitLib::MIDIOutput& MIDIOutput1, std::int16_t comboMidiOutPosition) {
  // An output on the virtual device is closed whatever state it reports.
  if (MIDIOutput1.PortState() != kPortClosed || MIDIOutput1.DeviceIndex() == PortkitLib::MIDIOutput::kVirtualDevice)
    MIDIOutput1.setPortCommand(PortCommand::Close);
  if (comboMidiOutPosition == 0) return;
  // Position 3, for example, gives device 1.
  MIDIOutput1.setDeviceIndex(static_cast<std::int16_t>(comboMidiOutPosition - 2));
  MIDIOutput1.setPortCommand(PortCommand::Open);
}

std::int16_t ApplyDeviceChoice(const PIANO1& state, PortkitLib::MIDIInput& MIDIInput1,
                               PortkitLib::MIDIOutput& MIDIOutput1, PortSetupView& view) {
  if (MIDIInput1.PortState() != kPortClosed) {
    MIDIInput1.setPortCommand(PortCommand::Stop);
    MIDIInput1.setPortCommand(PortCommand::Close);
  }
  if (state.InDeviceChoice != 0) {
    OpenInputPort(MIDIInput1, view.ComboMidiInPosition());
    // A closed port is a failure only if a device was picked; position 0 leaves it closed and
    // carries on.
    if (MIDIInput1.PortState() == kPortClosed && view.ComboMidiInPosition() > 0) return 0;
  }
  if (MIDIOutput1.PortState() != kPortClosed) MIDIOutput1.setPortCommand(PortCommand::Close);
  if (state.OutDeviceChoice != 0) {
    OpenOutputPort(MIDIOutput1, view.ComboMidiOutPosition());
    if (MIDIOutput1.PortState() == kPortClosed && view.ComboMidiOutPosition() > 0) {
      view.warnOutputNotOpened();
      return 0;
    }
  }
  // Reached only after both ports have passed their checks.
  if (MIDIInput1.PortState() != kPortClosed) MIDIInput1.setSetupFlag(true);
  return 1;
}
