#include "reference_model.h"

#include <cstdio>

namespace sonvue_test {

namespace {

using Byte = unsigned char;

Byte at(const std::string& message, std::size_t index) { return static_cast<Byte>(message[index]); }

// Bytes in a whole message, status included; SysEx (F0) has no fixed length.
std::size_t lengthOf(Byte status) {
  if (status >= 0xC0 && status <= 0xDF) return 2;
  if (status < 0xF0) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

std::vector<std::string> splitIntoMessages(std::string_view stream, bool& droppedSomething) {
  std::vector<std::string> messages;
  std::string open;  // the message being received, from its status byte
  Byte running = 0;  // the last channel status, reused by data bytes that come without one
  auto complete = [&] {
    messages.push_back(open);
    open.clear();
  };
  for (const char c : stream) {
    const Byte byte = static_cast<Byte>(c);
    if (byte >= 0xF8) continue;  // real-time: stands alone, the path drops it, the rest is untouched
    const bool inSysEx = !open.empty() && at(open, 0) == 0xF0;
    if (byte < 0x80) {
      if (open.empty()) {
        if (running == 0) {
          droppedSomething = true;
          continue;
        }
        open.push_back(static_cast<char>(running));
      }
      open.push_back(c);
      if (!inSysEx && open.size() == lengthOf(at(open, 0))) complete();
      continue;
    }
    if (byte == 0xF7 && inSysEx) {
      open.push_back(c);
      complete();
      continue;
    }
    if (!open.empty()) {  // a status byte cuts off whatever was open
      droppedSomething = true;
      open.clear();
    }
    if (byte == 0xF7) {  // an end without a start
      droppedSomething = true;
      running = 0;
      continue;
    }
    running = byte < 0xF0 ? byte : 0;
    open.push_back(c);
    if (byte != 0xF0 && lengthOf(byte) == 1) complete();
  }
  return messages;
}

// Positions count from 1, the F0 byte.
bool hasAt(const std::string& sysEx, std::size_t position, std::initializer_list<Byte> expected) {
  std::size_t index = position - 1;
  for (const Byte want : expected) {
    if (index >= sysEx.size() || at(sysEx, index) != want) return false;
    ++index;
  }
  return true;
}

bool isReset(const std::string& sysEx) {
  return hasAt(sysEx, 6, {0x40, 0x00, 0x7F}) || hasAt(sysEx, 2, {0x7E, 0x7F}) ||
         hasAt(sysEx, 5, {0x00, 0x00, 0x7E}) || hasAt(sysEx, 6, {0x00, 0x00, 0x7F});
}

std::string hexLine(int status, int data1, int data2) {
  char text[16];
  std::snprintf(text, sizeof text, "%X %X %X", status, data1, data2);
  return text;
}

}  // namespace

Outcome Expect(std::string_view stream, const Options& options) {
  Outcome outcome;
  for (const std::string& message : splitIntoMessages(stream, outcome.malformedInputDropped)) {
    const Byte status = at(message, 0);
    if (status == 0xF0) {
      outcome.lastSysEx = message;
      if (options.resetsDropped && isReset(message)) continue;
      if (options.outputOpen) outcome.forwarded.push_back(message);
      outcome.lines.push_back("SYSEX");
      continue;
    }
    if (status > 0xF0) continue;  // other system messages are never passed on

    const Byte data1 = at(message, 1);
    const Byte data2 = message.size() > 2 ? at(message, 2) : 0;
    if (status <= 0x9F) {
      bool& sounding = outcome.sounding[status & 0x0F][data1];
      const bool keyDown = status >= 0x90 && data2 != 0;
      if (!keyDown) {
        sounding = false;
      } else if (!sounding) {
        sounding = true;
      } else {
        ++outcome.duplicateCount;
        if (options.duplicatesPrevented) continue;
      }
    }
    if (options.outputOpen) outcome.forwarded.push_back(message);
    if (options.inputShown) outcome.lines.push_back(hexLine(status, data1, data2));
  }
  return outcome;
}

}  // namespace sonvue_test
