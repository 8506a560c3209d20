#pragma once

// Scripted MIDI streams as a keyboard, a sequencer and a librarian would send them.

#include "tests/support/midi_hex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvue_e2e {

using sonvue_test::Bytes;

namespace sysex {
const Bytes kGmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
const Bytes kGsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const Bytes kGsModeSet = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7};
const Bytes kXgSystemOn = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
// Not a reset by the filter's rules: its 00 00 7F stands one place early.
const Bytes kXgAllParameterReset = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7};
//! A bulk dump of `size` bytes in all, F0 and F7 included.
Bytes dump(std::size_t size, unsigned seed);
}  // namespace sysex

//! About `count` messages (a few more: each key pressed is released at the end, so parts can be
//! played one after another in any order): notes with repeated Note Ons, Note Ons with velocity 0
//! and Note Offs, every other kind of channel message, clock and other real-time bytes, system
//! common messages, and every reset SysEx, the XG All Parameter Reset and an 8 KiB dump.
//! Notes use the channels in `channels` (bit n = channel n).
std::vector<Bytes> mixedPart(std::size_t count, std::uint32_t seed, std::uint16_t channels = 0xFFFF);

//! `count` messages, each one different from every other message of the stream that starts at
//! 0: a Note On and its Note Off, a pitch bend and a control change in turn, and a small SysEx
//! every 1000 messages. Each key is released right after it was pressed. Where a message stands
//! in the stream can be told from the message alone.
std::vector<Bytes> countingStream(std::size_t count, std::size_t first = 0);

//! A Note Off for every key on every channel, as a "panic" button sends: afterwards no key is
//! sounding, whatever came before.
std::vector<Bytes> allNotesReleased();

//! A control change that the pass-through always forwards, for a test to learn that everything
//! before it has been handled.
Bytes marker(unsigned n);

std::vector<Bytes> concat(const std::vector<std::vector<Bytes>>& parts);
void writeHexFile(const std::string& path, const std::vector<Bytes>& messages);
//! Complete lines only: a line without its end may still be being written.
std::vector<Bytes> readHexFile(const std::string& path);

}  // namespace sonvue_e2e
