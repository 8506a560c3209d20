#include "midi/midi_stream_parser.h"

#include <utility>

#include "midi/midi_bytes.h"

namespace midi {

namespace {

// A SysEx that grows past this without its F7 is treated as a runaway stream and dropped, so a
// misbehaving device cannot exhaust memory. Far above any real dump (sample dumps are split).
constexpr std::size_t kMaxSysExLength = 16 * 1024 * 1024;

}  // namespace

std::size_t messageLengthForStatus(unsigned char status) {
  switch (status & kCommandMask) {
    case kProgramChange:
    case kChannelPressure:
      return 2;
    case kSysExStart:
      break;
    default:
      return 3;
  }
  switch (status) {
    case kSysExStart: return 0;
    case kMtcQuarterFrame:
    case kSongSelect:
      return 2;
    case kSongPosition:
      return 3;
    default:  // tune request, undefined F4/F5, a stray F7, real-time
      return 1;
  }
}

MidiStreamParser::MidiStreamParser(MessageHandler onMessage, DropHandler onDrop)
    : onMessage_(std::move(onMessage)), onDrop_(std::move(onDrop)) {}

void MidiStreamParser::reset() {
  pending_.clear();
  runningStatus_ = 0;
  expectedLength_ = 0;
  inSysEx_ = false;
  strayDataBytes_ = 0;
}

void MidiStreamParser::feed(const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) feedByte(data[i]);
  if (strayDataBytes_ > 0) {
    onDrop_(std::to_string(strayDataBytes_) + " MIDI data byte(s) without a status byte were ignored");
    strayDataBytes_ = 0;
  }
}

void MidiStreamParser::feedByte(unsigned char byte) {
  if (isRealTime(byte)) {
    // Real-time bytes may interleave with any message and leave it intact.
    onMessage_(std::string(1, static_cast<char>(byte)));
    return;
  }
  if (!isStatusByte(byte)) {
    if (inSysEx_) {
      if (pending_.size() >= kMaxSysExLength) {
        onDrop_("a System Exclusive message longer than 16 MiB was dropped");
        inSysEx_ = false;
        pending_.clear();
        return;
      }
      pending_.push_back(static_cast<char>(byte));
      return;
    }
    if (pending_.empty()) {
      if (runningStatus_ == 0) {
        ++strayDataBytes_;
        return;
      }
      beginMessage(runningStatus_);
    }
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() == expectedLength_) finishMessage();
    return;
  }
  if (byte == kSysExEnd && inSysEx_) {
    pending_.push_back(static_cast<char>(byte));
    inSysEx_ = false;
    finishMessage();
    return;
  }
  if (inSysEx_) {
    onDrop_("an unterminated System Exclusive message was cut off by another status byte and dropped");
    inSysEx_ = false;
    pending_.clear();
  } else if (!pending_.empty()) {
    onDrop_("an incomplete MIDI message was cut off by another status byte and dropped");
    pending_.clear();
  }
  if (byte == kSysExEnd) {
    onDrop_("an end-of-SysEx byte without a SysEx was ignored");
    runningStatus_ = 0;
    return;
  }
  beginMessage(byte);
  if (expectedLength_ == 1) finishMessage();
}

void MidiStreamParser::beginMessage(unsigned char status) {
  // Only channel messages establish running status; system common messages cancel it.
  runningStatus_ = isChannelStatus(status) ? status : 0;
  inSysEx_ = status == kSysExStart;
  expectedLength_ = messageLengthForStatus(status);
  pending_.assign(1, static_cast<char>(status));
}

void MidiStreamParser::finishMessage() {
  std::string message;
  message.swap(pending_);
  onMessage_(std::move(message));
}

}  // namespace midi
