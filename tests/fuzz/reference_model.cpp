#include "reference_model.h"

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

}  // namespace

Outcome Expect(std::string_view stream, const Options& options, bool outputOpen) {
  Outcome outcome;
  PassThroughRules rules;
  rules.options = options;
  rules.outputOpen = outputOpen;
  for (const std::string& message : splitIntoMessages(stream, outcome.malformedInputDropped)) {
    if (at(message, 0) == 0xF0) outcome.lastSysEx = message;
    rules.receive(Bytes(message.begin(), message.end()));
  }
  for (const Bytes& message : rules.forwarded()) outcome.forwarded.emplace_back(message.begin(), message.end());
  outcome.lines = rules.displayLines();
  outcome.duplicateCount = rules.duplicateCount();
  outcome.sounding = rules.sounding();
  return outcome;
}

}  // namespace sonvue_test
