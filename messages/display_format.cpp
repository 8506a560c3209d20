#include "messages/display_format.h"

namespace {

void appendHex(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buffer[4];
  int length = 0;
  do {
    buffer[length++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (length > 0) out.push_back(buffer[--length]);
}

}  // namespace

std::string HexLine(std::int16_t status, std::int16_t data1, std::int16_t data2) {
  // Values outside a byte do not occur on this path; they print as their 16-bit pattern.
  std::string line;
  line.reserve(8);
  appendHex(line, static_cast<std::uint16_t>(status));
  line.push_back(' ');
  appendHex(line, static_cast<std::uint16_t>(data1));
  line.push_back(' ');
  appendHex(line, static_cast<std::uint16_t>(data2));
  return line;
}

std::string SignPositionDecimal(std::int64_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}
