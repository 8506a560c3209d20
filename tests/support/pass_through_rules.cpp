/*
 * Models the pass-through by sorting each message on its status byte and recording what should be
 * forwarded, displayed, counted or refused. Channel messages go through the table of sounding
 * keys, SysEx through the reset filter and the size limit. Results accumulate over calls, and
 * options and outputOpen are read afresh for each message.
 */
#include "tests/support/pass_through_rules.h"

#include <cstdio>

namespace sonvue_test {

namespace {

bool matchesAt(const Bytes& m, std::size_t offset, std::initializer_list<unsigned char> bytes) {
  if (m.size() < offset + bytes.size()) return false;
  std::size_t i = offset;
  for (unsigned char b : bytes)
    if (m[i++] != b) return false;
  return true;
}

std::string hexWithoutLeadingZeros(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

bool isResetSysEx(const Bytes& m) {
  // Offsets from the F0 byte.
  return matchesAt(m, 5, {0x40, 0x00, 0x7F})    // GS reset
         || matchesAt(m, 1, {0x7E, 0x7F})       // Universal Non-Real-Time to all devices
         || matchesAt(m, 4, {0x00, 0x00, 0x7E})  // XG System On
         || matchesAt(m, 5, {0x00, 0x00, 0x7F});  // GS system mode set
}

std::string displayLine(const Bytes& m) {
  const unsigned data1 = m.size() > 1 ? m[1] : 0;
  const unsigned data2 = m.size() > 2 ? m[2] : 0;
  return hexWithoutLeadingZeros(m[0]) + " " + hexWithoutLeadingZeros(data1) + " " +
         hexWithoutLeadingZeros(data2);
}

void PassThroughRules::receiveAll(const std::vector<Bytes>& messages) {
  for (const auto& m : messages) receive(m);
}

void PassThroughRules::receive(const Bytes& m) {
  if (m.empty()) return;
  if (m[0] == 0xF0) {
    receiveSysEx(m);
  } else if (m[0] < 0xF0) {
    receiveChannelMessage(m);
  }
  // Real-time and system common messages are neither passed on nor shown.
}

void PassThroughRules::receiveChannelMessage(const Bytes& m) {
  const unsigned kind = m[0] & 0xF0;
  if (kind == 0x80 || kind == 0x90) {
    bool& key = sounding_[m[0] & 15][m[1]];
    // A Note On with velocity 0 counts as a release, so 90 3C 00 frees key 3C and is never a
    // duplicate.
    const bool noteOn = kind == 0x90 && m[2] != 0;
    if (noteOn && key) {
      ++duplicates_;
      // The key stays down, and the repeat is neither forwarded nor displayed. With the option off
      // it is still counted, but passes.
      if (options.preventDuplicates) return;
    }
    key = noteOn;
  }
  if (outputOpen) forwarded_.push_back(m);
  if (options.display) display_.push_back(displayLine(m));
}

void PassThroughRules::receiveSysEx(const Bytes& m) {
  // A dropped reset leaves no SYSEX line either.
  if (options.disableResets && isResetSysEx(m)) return;
  // The limit is inclusive: at 256, a 256-byte message is forwarded and a 257-byte one refused.
  if (outputOpen) (m.size() > largestSent_ ? refused_ : forwarded_).push_back(m);
  display_.push_back("SYSEX");  // whatever the display option says
}

}  // namespace sonvue_test
