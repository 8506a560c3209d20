#pragma once

// The MIDI byte values the program reasons about, spelled once.

namespace midi {

inline constexpr unsigned char kStatusBit = 0x80;  // set in every status byte, clear in data bytes
inline constexpr unsigned char kChannelMask = 0x0F;
inline constexpr unsigned char kCommandMask = 0xF0;

inline constexpr unsigned char kNoteOff = 0x80;  // 0x80-0x8F, one per channel
inline constexpr unsigned char kNoteOn = 0x90;   // 0x90-0x9F
inline constexpr unsigned char kLastNoteOn = 0x9F;
inline constexpr unsigned char kProgramChange = 0xC0;
inline constexpr unsigned char kChannelPressure = 0xD0;

inline constexpr unsigned char kSysExStart = 0xF0;
inline constexpr unsigned char kMtcQuarterFrame = 0xF1;
inline constexpr unsigned char kSongPosition = 0xF2;
inline constexpr unsigned char kSongSelect = 0xF3;
inline constexpr unsigned char kSysExEnd = 0xF7;
inline constexpr unsigned char kFirstRealTime = 0xF8;  // 0xF8-0xFF may come between any two bytes
inline constexpr unsigned char kActiveSensing = 0xFE;

inline constexpr bool isStatusByte(int value) { return value >= kStatusBit && value <= 0xFF; }
inline constexpr bool isDataByte(int value) { return value >= 0 && value < kStatusBit; }
inline constexpr bool isChannelStatus(int value) { return value >= kStatusBit && value < kSysExStart; }
inline constexpr bool isRealTime(int value) { return value >= kFirstRealTime && value <= 0xFF; }

}  // namespace midi
