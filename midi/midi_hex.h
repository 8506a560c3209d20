#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Hexadecimal text for MIDI bytes, as the display shows it and as the test tools read and write it.

namespace midi {

//! Appends `value` in uppercase hexadecimal without leading zeros or prefix: 0 → "0", 0x3C → "3C".
void appendHex(std::string& out, unsigned value);

//! Two uppercase digits per byte, separated by single blanks: "90 3C 64".
std::string hexBytes(const unsigned char* data, std::size_t size);

//! Reads "90 3C 64", "903c64" or "90,3C,64": bytes of two hex digits, either case, with blanks,
//! tabs or commas between them. Empty for a blank line or one starting with '#'; nullopt when
//! malformed (a lone digit, anything else).
std::optional<std::vector<unsigned char>> parseHexBytes(const std::string& line);

}  // namespace midi
