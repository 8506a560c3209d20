#pragma once

// Everything the JACK backend tells the user, in one place. `direction` is "input" or "output".

#include <cstddef>
#include <cstdint>
#include <string>

namespace PortkitLib::jack::sentences {

std::string noServer();
std::string clientRefused();
std::string serverStopped();
std::string portRefused(const char* direction);
std::string tooManyPorts(const char* direction);
std::string notConnected(const char* direction, const std::string& device);
std::string cycleNotRunning();
std::string cycleStopped();
std::string tooLarge(std::size_t size, std::size_t limit);
std::string neverLeft(std::size_t messages);
//! Made when an input opens, for the process thread to report without building anything.
std::string inputLostEvents();
//! Made where the report is taken, from the count the process thread kept.
std::string missedCycles(std::uint64_t cycles);

}  // namespace PortkitLib::jack::sentences
