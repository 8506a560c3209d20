#pragma once

// What the pass-through must do with each whole message that reaches its input, worked out from
// its rules and not from its code: what the output device receives, which lines the display shows
// and how many repeated Note Ons were counted. The one oracle of the end-to-end tests (on JACK and
// on ALSA) and of the message-path fuzzer.

#include "tests/support/midi_hex.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace sonvue_test {

//! The options as the user has set them; the values at start by default.
struct Options {
  bool preventDuplicates = true;  // "&Prevent Duplicate Notes?"
  bool disableResets = false;     // "&Disable GM/XG/GS Resets?"
  bool display = false;           // "Display Midi Input?"
};

class PassThroughRules {
 public:
  //! SysEx messages longer than `largestSent` cannot be carried by the output's MIDI system:
  //! the program reports them instead of sending them.
  explicit PassThroughRules(std::size_t largestSent = std::numeric_limits<std::size_t>::max())
      : largestSent_(largestSent) {}

  Options options;
  //! With no output open nothing is passed on; the display and the count go on as before.
  bool outputOpen = true;

  //! One whole message as the input device sent it.
  void receive(const Bytes& message);
  void receiveAll(const std::vector<Bytes>& messages);

  const std::vector<Bytes>& forwarded() const { return forwarded_; }
  const std::vector<std::string>& displayLines() const { return display_; }
  std::int32_t duplicateCount() const { return duplicates_; }
  //! Whether each key of each channel is down (struck and not yet released).
  const std::array<std::array<bool, 128>, 16>& sounding() const { return sounding_; }
  //! SysEx messages that had to be reported as too long, in order.
  const std::vector<Bytes>& refused() const { return refused_; }
  //! "Clear Midi In Display".
  void clearDisplay() { display_.clear(); }

 private:
  void receiveChannelMessage(const Bytes& message);
  void receiveSysEx(const Bytes& message);

  std::size_t largestSent_;
  std::array<std::array<bool, 128>, 16> sounding_{};
  std::int32_t duplicates_ = 0;
  std::vector<Bytes> forwarded_;
  std::vector<std::string> display_;
  std::vector<Bytes> refused_;
};

//! A GM System On, GS reset, GS system mode set or XG System On, or anything that looks like one
//! at the places where those carry their address.
bool isResetSysEx(const Bytes& sysEx);

//! The display line of a channel message: status and both data bytes in hex without leading
//! zeros, a missing second data byte shown as 0.
std::string displayLine(const Bytes& channelMessage);

}  // namespace sonvue_test
