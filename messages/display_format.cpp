#include "messages/display_format.h"

#include "midi/midi_hex.h"

std::string HexLine(std::int16_t status, std::int16_t data1, std::int16_t data2) {
  // Values outside a byte do not occur on this path; they print as their 16-bit pattern.
  std::string line;
  line.reserve(8);
  midi::appendHex(line, static_cast<std::uint16_t>(status));
  line.push_back(' ');
  midi::appendHex(line, static_cast<std::uint16_t>(data1));
  line.push_back(' ');
  midi::appendHex(line, static_cast<std::uint16_t>(data2));
  return line;
}

std::string SignPositionDecimal(std::int64_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}
