#pragma once

// Whole MIDI messages from the bytes of a MIDI cable (a raw MIDI device), for the ALSA listener:
// running status expanded, a SysEx joined until its F7, real-time bytes on their own wherever they
// come. Nothing is hidden: a message cut short by the next status byte is kept as it came, and a
// data byte that belongs to no message is a message of its own.

#include "tests/support/midi_hex.h"

namespace sonvue_test {

class RawMidiStream {
 public:
  //! Calls emit(bytes) for each message the byte completes.
  template <typename Emit>
  void add(unsigned char byte, Emit emit) {
    if (byte >= 0xF8) {
      emit(Bytes{byte});
      return;
    }
    if (byte == 0xF7 && inSysEx()) {
      pending_.push_back(byte);
      finish(emit);
      return;
    }
    if (byte & 0x80) {
      if (!pending_.empty()) finish(emit);
      pending_.push_back(byte);
      running_ = byte < 0xF0 ? byte : 0;  // system common messages end running status
      if (byte != 0xF0 && dataBytes(byte) == 0) finish(emit);
      return;
    }
    if (pending_.empty() && running_) pending_.push_back(running_);
    pending_.push_back(byte);
    if (!inSysEx() && pending_.size() > dataBytes(pending_[0])) finish(emit);
  }

  //! At the end of the stream: a message still unfinished, as it came.
  template <typename Emit>
  void flush(Emit emit) {
    if (!pending_.empty()) finish(emit);
  }

 private:
  bool inSysEx() const { return !pending_.empty() && pending_[0] == 0xF0; }

  template <typename Emit>
  void finish(Emit& emit) {
    emit(pending_);
    pending_.clear();
  }

  //! Data bytes after this status byte; a lone data byte (no status) counts as complete.
  static std::size_t dataBytes(unsigned char status) {
    if (status < 0x80) return 0;
    switch (status & 0xF0) {
      case 0xC0:
      case 0xD0: return 1;
      case 0xF0: break;
      default: return 2;
    }
    return status == 0xF2 ? 2 : status == 0xF1 || status == 0xF3 ? 1 : 0;
  }

  Bytes pending_;
  unsigned char running_ = 0;
};

}  // namespace sonvue_test
