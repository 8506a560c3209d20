#pragma once

// Scripted MIDI streams as a keyboard, a sequencer and a librarian would send them.

#include "tests/support/midi_hex.h"
#include "tests/support/sysex_builders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvue_test {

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

}  // namespace sonvue_test
