/*
 * Joins client and port names, then adds the address wherever a name occurs more than once.
 */
#include "backends/alsa/alsa_device_names.h"

#include <map>

namespace PortkitLib::alsa {

std::vector<ShownDevice> shownDevices(const std::vector<SequencerPort>& ports) {
  std::vector<ShownDevice> out;
  std::map<std::string, int> uses;
  for (const auto& p : ports) {
    out.push_back({p.clientName + ":" + p.portName, p.client, p.port});
    ++uses[out.back().name];
  }
  // Runs after all names are counted, so the first of two twins is lengthened too.
  for (auto& d : out)
    if (uses[d.name] > 1) d.name += " " + std::to_string(d.client) + ":" + std::to_string(d.port);
  return out;
}

}  // namespace PortkitLib::alsa
