#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace midi {

//! Splits a raw MIDI byte stream into whole messages, as a receiving device would:
//! - a SysEx from F0 to F7 becomes one message, however many pieces it arrives in;
//! - real-time bytes (F8..FF) are messages of their own, also when they arrive inside another message;
//! - running status is expanded, so every channel message carries its status byte;
//! - data bytes with no status to belong to, and a SysEx cut off by another status byte, are dropped
//!   and reported, never passed on half-formed.
//! Not thread-safe: one parser per input, fed from one thread at a time.
class MidiStreamParser {
 public:
  using MessageHandler = std::function<void(std::string&& message)>;
  using DropHandler = std::function<void(const std::string& reason)>;

  MidiStreamParser(MessageHandler onMessage, DropHandler onDrop);

  void feed(const unsigned char* data, std::size_t size);
  //! Forgets a message in progress (a new connection starts from a clean state).
  void reset();

 private:
  void feedByte(unsigned char byte);
  void beginMessage(unsigned char status);
  void finishMessage();

  MessageHandler onMessage_;
  DropHandler onDrop_;
  std::string pending_;          // bytes of the message being assembled
  unsigned char runningStatus_ = 0;
  std::size_t expectedLength_ = 0;  // 0 while a SysEx is open (ends at F7)
  bool inSysEx_ = false;
  std::size_t strayDataBytes_ = 0;
};

//! Length of a message that starts with this status byte, or 0 for a SysEx (ends at F7).
std::size_t messageLengthForStatus(unsigned char status);

}  // namespace midi
