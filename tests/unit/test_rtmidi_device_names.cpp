// How RtMidi's port names are shown: the program's own ports hidden, ALSA addresses dropped.
#include <gtest/gtest.h>

#include "backends/rtmidi/rtmidi_backend.h"

using PortkitLib::RtMidiBackend;

namespace {

TEST(DeviceNames, OwnPortsHiddenAndAlsaAddressesDroppedUnlessAmbiguous) {
  using Api = RtMidiBackend::Api;
  struct Case {
    Api api;
    std::vector<std::string> raw;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {Api::Jack,
       {"a2j:Keystation [20] (capture): Keystation MIDI 1", "Sonvue:Sonvue In", "Sonvue-01:Sonvue Out",
        "Sonvue-monitor:x", "SonvueX:out", "player:out"},
       {"a2j:Keystation [20] (capture): Keystation MIDI 1", "Sonvue-monitor:x", "SonvueX:out", "player:out"}},
      {Api::Alsa,
       {"Midi Through:Midi Through Port-0 14:0", "Sonvue:Sonvue In 128:0", "Synth:Synth MIDI 1 24:0"},
       {"Midi Through:Midi Through Port-0", "Synth:Synth MIDI 1"}},
      // Two identical interfaces: only the address tells them apart, so it stays.
      {Api::Alsa,
       {"USB MIDI:USB MIDI 1 20:0", "USB MIDI:USB MIDI 1 24:0", "Other:port 2"},
       {"USB MIDI:USB MIDI 1 20:0", "USB MIDI:USB MIDI 1 24:0", "Other:port 2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RtMidiBackend::shownDeviceNames(c.raw, c.api, "Sonvue"), c.shown);
}

}  // namespace
