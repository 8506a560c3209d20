/*
 * Converts between MIDI bytes and hex text; both writers share one uppercase digit table, while
 * the parser also takes lowercase.
 */
#include "midi/midi_hex.h"

namespace midi {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void appendHex(std::string& out, unsigned value) {
  // Two digits per byte fit the largest value. Digits come out lowest first, so 0x3C is stored as
  // C, 3 and copied backwards.
  char reversed[2 * sizeof value];
  int length = 0;
  do {
    reversed[length++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (length > 0) out.push_back(reversed[--length]);
}

std::string hexBytes(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

std::optional<std::vector<unsigned char>> parseHexBytes(const std::string& line) {
  std::vector<unsigned char> out;
  // The first digit of a byte until its second arrives, else -1: "3C" keeps 3, then pushes 3 << 4
  // | 12.
  int high = -1;
  for (char c : line) {
    // Only before the first digit does '#' start a comment; "90 #" is malformed.
    if (c == '#' && out.empty() && high < 0) return std::vector<unsigned char>{};
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      if (high >= 0) return std::nullopt;  // odd digit count within a byte
      continue;
    }
    const int digit = digitValue(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

}  // namespace midi
