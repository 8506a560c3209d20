/*
 * Builds the English text of the backend's failures as new strings, from the arguments alone and
 * with no shared state. Two local helpers quote the device name and turn an error code into
 * bracketed text, so callers pass both raw. Building a string may allocate, which is why the
 * reader thread formats its reports from the header's constants instead.
 */
#include "backends/alsa/alsa_sentences.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "midi/midi_hex.h"

namespace PortkitLib::alsa::sentences {

namespace {
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
// Brings its own leading space and no full stop, so it attaches straight to the last word and the
// caller ends the sentence. snd_strerror takes the negative code as it is.
std::string because(int err) { return std::string(" (") + snd_strerror(err) + ")"; }
}  // namespace

std::string sequencerStopped() { return "The ALSA sequencer stopped answering."; }
std::string sequencerCannotOpen(int err) { return "The ALSA sequencer cannot be opened" + because(err) + "."; }
std::string sequencerRefusedPort(int err) { return "The ALSA sequencer refused a port" + because(err) + "."; }
std::string announcementsCannotBeFollowed(int err) {
  return "The ALSA sequencer's announcements cannot be followed" + because(err) + ".";
}
std::string decoderNotMade() { return "The ALSA MIDI event decoder could not be made."; }
std::string encoderNotMade() { return "The ALSA MIDI event encoder could not be made."; }
std::string inputThreadNotSetUp() { return "The ALSA input thread could not be set up."; }

std::string portNotOpened(const char* direction, const std::string& device, int err) {
  return std::string("The MIDI ") + direction + " " + quoted(device) +
         " could not be opened: the ALSA sequencer refused a port" + because(err) + ".";
}
std::string tooManyDevices() { return "Too many MIDI devices are open at once."; }
std::string notConnected(const char* direction, const std::string& device, int err) {
  return std::string("The MIDI ") + direction + " " + quoted(device) + " could not be connected" + because(err) + ".";
}

std::string noEventFor(const unsigned char* data, std::size_t size) {
  // At most the first three bytes are shown: a two-byte message appears whole, a long SysEx only
  // by its start.
  return "The ALSA sequencer has no event for the MIDI message " + midi::hexBytes(data, std::min<std::size_t>(size, 3)) +
         "; it was not sent.";
}
std::string sysExPartlyOut(std::size_t sentBytes, std::size_t size) {
  // The leading space lets this follow the full stop of the failure it is added to.
  return " " + std::to_string(sentBytes) + " of the " + std::to_string(size) +
         " bytes of a System Exclusive message had gone out.";
}
std::string notReachedEveryone(const std::string& device) {
  return "A program connected to " + quoted(device) +
         " did not keep up: a message did not reach it. It is not sent again, so that no other receiver gets it "
         "twice.";
}
std::string messageRefused(const std::string& device, int err) {
  return "The ALSA sequencer refused a message for " + quoted(device) + because(err) + ".";
}
std::string tookNothing(const std::string& device, long long seconds, bool deviceFull) {
  // The pacing passes deviceFull when the last look found fewer free bytes than the event needs: 2
  // free for a 3-byte event blames the device, even if a program's FIFO was short as well.
  const char* who = deviceFull ? "the device does not take in what it is sent (is it switched off?)"
                               : "the program connected to it does not keep up";
  return "The MIDI output " + quoted(device) + " has taken nothing for " + std::to_string(seconds) + " seconds: " +
         who + ". Messages are not being sent.";
}
std::string outputVanished(const std::string& device) {
  return "The MIDI output " + quoted(device) + " is no longer there; a message was not sent.";
}

std::string lostInKernel(const std::string& device, std::size_t lostBytes) {
  // The brackets around the choice are needed, as + binds tighter than ?:. Only a count of 1 takes
  // the singular.
  return "The MIDI input " + quoted(device) + " lost " + std::to_string(lostBytes) +
         (lostBytes == 1 ? " byte" : " bytes") +
         " in the system before the program could read them: the system read the device too late. Messages "
         "from it were lost.";
}

}  // namespace PortkitLib::alsa::sentences
