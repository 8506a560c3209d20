#pragma once

#include <array>
#include <cstdint>
#include <string>

//! The program's shared state, alive for the whole process. One instance, owned by main and
//! handed by reference to the parts that read or write it.
struct PIANO1 {
  static constexpr int kChannels = 16;
  static constexpr int kNotes = 128;

  //! The latest SysEx message, one character per byte from its F0.
  std::string SysExBuffer;
  //! 1 while a key is sounding on a channel, else 0. Never cleared during the run.
  std::array<std::array<std::int16_t, kNotes>, kChannels> NoteTable{};
  //! Repeated Note Ons seen so far; stops at the largest 32-bit value instead of wrapping.
  std::int32_t DuplicateCount = 0;

  std::string InDeviceName;
  std::string OutDeviceName;
  std::int16_t InDeviceChoice = 0;
  std::int16_t OutDeviceChoice = 0;
};
