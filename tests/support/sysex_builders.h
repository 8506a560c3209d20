#pragma once

// SysEx messages the tests and benchmarks play: the resets the pass-through can be told to drop,
// one that only looks close to a reset, and bulk dumps of any size that never look like one.

#include "tests/support/midi_hex.h"

#include <cstddef>

namespace sonvue_test::sysex {

inline const Bytes kGmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
inline const Bytes kGsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
inline const Bytes kGsModeSet = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7};
inline const Bytes kXgSystemOn = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
//! Not a reset by the filter's rules: its 00 00 7F stands one place early.
inline const Bytes kXgAllParameterReset = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7};

//! A bulk dump of `size` bytes in all, F0 and F7 included; dumps of other seeds differ. Each data
//! byte is 31 more than the one before (mod 128), so no dump matches a reset where resets carry
//! their address.
inline Bytes dump(std::size_t size, unsigned seed = 0) {
  Bytes m(size);
  m.front() = 0xF0;
  m.back() = 0xF7;
  for (std::size_t i = 1; i + 1 < size; ++i) m[i] = static_cast<unsigned char>((i * 31 + seed) % 128);
  return m;
}

}  // namespace sonvue_test::sysex
