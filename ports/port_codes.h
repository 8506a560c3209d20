#pragma once

#include <cstdint>

namespace PortkitLib {

//! Codes written to PortCommand.
enum class PortCommand : std::int16_t {
  Open = 1,
  Close = 2,    // an input's queue is emptied with it
  Start = 4,    // input only: begin queueing received messages
  Stop = 5,     // input only: stop queueing; the queue keeps what it holds
  Dequeue = 6,  // input only: remove the oldest queued message
  Send = 7,     // output only: transmit Status/Data1/Data2, or SysExData when Status is 240
};

//! Codes carried by the Error signal.
enum class ErrorCode : std::int16_t {
  DeviceVanished = 1,    // the open device disappeared; the port was closed
  SendFailed = 2,        // the MIDI system refused a message
  MessageTooLarge = 3,   // a SysEx longer than the MIDI system can carry in one piece was not sent
  MidiSystemFailure = 4, // the MIDI system itself stopped answering; the port was closed
  InputOverrun = 5,      // the MIDI system dropped input the program did not read in time; the port stays open
  InputLost = 6,         // the hand-off to the program was full: messages were lost before the program could take them
  Notice = 8,            // e.g. an open that failed (the caller reports it) or malformed input dropped
};

//! Whether a report needs the user's attention; codes 0 and 8 do not and are never shown.
constexpr bool needsAttention(std::int16_t code) {
  return code != 0 && code != static_cast<std::int16_t>(ErrorCode::Notice);
}

//! PortState values.
inline constexpr std::int16_t kPortClosed = 0;
inline constexpr std::int16_t kPortOpen = 1;     // open; an input is not yet started
inline constexpr std::int16_t kPortStarted = 2;  // input open and queueing

}  // namespace PortkitLib
