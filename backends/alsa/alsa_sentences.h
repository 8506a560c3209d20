#pragma once

// Everything the ALSA backend tells the user, in one place. `err` is a negative errno as ALSA's
// calls return it; `direction` is "input" or "output".

#include <cstddef>
#include <string>

namespace PortkitLib::alsa::sentences {

std::string sequencerStopped();
std::string sequencerCannotOpen(int err);
std::string sequencerRefusedPort(int err);
std::string announcementsCannotBeFollowed(int err);
std::string decoderNotMade();
std::string encoderNotMade();
std::string inputThreadNotSetUp();

std::string portNotOpened(const char* direction, const std::string& device, int err);
std::string tooManyDevices();
std::string notConnected(const char* direction, const std::string& device, int err);

std::string noEventFor(const unsigned char* data, std::size_t size);
//! Added to a failure that stopped a SysEx after some of its pieces went out.
std::string sysExPartlyOut(std::size_t sentBytes, std::size_t size);
std::string notReachedEveryone(const std::string& device);
std::string messageRefused(const std::string& device, int err);
//! deviceFull: the raw MIDI buffer behind a hardware port had no room, not a program's input.
std::string tookNothing(const std::string& device, long long seconds, bool deviceFull);
std::string outputVanished(const std::string& device);

std::string lostInKernel(const std::string& device, std::size_t lostBytes);

//! For the reader thread, which formats into room it reserved (snprintf): the number of
//! overruns and "" or "s"; what it was doing and the error's text.
inline constexpr const char* kOverrunsFormat =
    "MIDI messages were lost at the input: they came in faster than the program could take them, and the "
    "ALSA sequencer's input buffer for the program overflowed (%d time%s).";
inline constexpr const char* kStoppedWhileFormat = "The ALSA sequencer stopped answering while %s (%s).";

}  // namespace PortkitLib::alsa::sentences
