/*
 * Builds the user-facing text of each JACK failure or loss as a new std::string and keeps no
 * state, so calls need no order. Fixed reports return a literal, while the others splice in a
 * direction, device name or count. Building a string may allocate, which is why text needed on the
 * process thread has to be made beforehand.
 */
#include "backends/jack/jack_sentences.h"

namespace PortkitLib::jack::sentences {

std::string noServer() { return "No JACK server is running."; }
std::string clientRefused() { return "The JACK server refused to run the program's client."; }
std::string serverStopped() { return "The JACK server has stopped."; }
// direction is appended as a C string, so it must not be null.
std::string portRefused(const char* direction) {
  return std::string("JACK refused the program a new ") + direction + " port.";
}
// The plural is just an added "s": "input" becomes "inputs".
std::string tooManyPorts(const char* direction) {
  return std::string("The program has too many MIDI ") + direction + "s open.";
}
std::string notConnected(const char* direction, const std::string& device) {
  return std::string("The MIDI ") + direction + " \"" + device + "\" could not be connected.";
}
std::string cycleNotRunning() { return "JACK's processing cycle is not running."; }
std::string cycleStopped() { return "JACK did not take the message: its processing cycle is not running."; }
std::string tooLarge(std::size_t size, std::size_t limit) {
  return "A message of " + std::to_string(size) + " bytes is longer than the " + std::to_string(limit) +
         " bytes JACK can carry in one piece; it was not sent.";
}
// Only a count of exactly 1 takes the singular; 0 and 2 both give "messages".
std::string neverLeft(std::size_t messages) {
  return "JACK's processing cycle stopped while the output closed: " + std::to_string(messages) +
         (messages == 1 ? " message" : " messages") + " given to the output never left.";
}
std::string inputLostEvents() { return "JACK lost MIDI events on their way to the input."; }
std::string missedCycles(std::uint64_t cycles) {
  return "The program missed " + std::to_string(cycles) +
         " of JACK's processing cycles: messages sent then may have been lost.";
}

}  // namespace PortkitLib::jack::sentences
