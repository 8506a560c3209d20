#pragma once

#include <string>
#include <vector>

namespace PortkitLib::alsa {

//! A sequencer port of another client, as listed.
struct SequencerPort {
  int client = 0;
  int port = 0;
  std::string clientName;
  std::string portName;
};

//! A port under the name the user sees.
struct ShownDevice {
  std::string name;
  int client = 0;
  int port = 0;
};

//! Names ports "client:port" by their names, in the order given; where two ports would then
//! share a name, both keep their sequencer address as well ("client:port 20:0").
std::vector<ShownDevice> shownDevices(const std::vector<SequencerPort>& ports);

}  // namespace PortkitLib::alsa
