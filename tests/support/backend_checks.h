#pragma once

// Checks that every backend passes, whatever MIDI system it speaks to. Call them under
// ASSERT_NO_FATAL_FAILURE: a failed open ends the check.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/opened.h"
#include "ports/midi_backend.h"

namespace sonvue_test {

//! Our ports, virtual or behind a device connection, are never offered as devices. source and
//! destination name another client's ports, as listed.
inline void ownPortsAreNeverListed(PortkitLib::MidiBackend& backend, PortkitLib::InputSink& sink,
                                   const std::string& source, const std::string& destination) {
  std::string error;
  auto vin = sonvue_test::opened(backend.openInput({true, "Sonvue In"}, sink), error);
  ASSERT_NE(vin, nullptr) << error;
  auto vout = sonvue_test::opened(backend.openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(vout, nullptr) << error;
  auto in = sonvue_test::opened(backend.openInput({false, source}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  auto out = sonvue_test::opened(backend.openOutput({false, destination}), error);
  ASSERT_NE(out, nullptr) << error;
  for (const auto& names : {backend.inputDeviceNames(), backend.outputDeviceNames()})
    for (const auto& n : names) EXPECT_NE(n.rfind("Sonvue", 0), 0u) << n;
}

//! Opening a device that is not there fails, and the reason names it.
inline void missingDevicesAreRefusedWithAReason(PortkitLib::MidiBackend& backend, PortkitLib::InputSink& sink) {
  std::string error;
  EXPECT_EQ(sonvue_test::opened(backend.openInput({false, "nobody:out"}, sink), error), nullptr);
  EXPECT_NE(error.find("nobody:out"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(sonvue_test::opened(backend.openOutput({false, "nobody:in"}), error), nullptr);
  EXPECT_NE(error.find("nobody:in"), std::string::npos) << error;
}

}  // namespace sonvue_test
