#pragma once

// Messages, commands and waiting for the ALSA backend's tests.

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sysex_builders.h"
#include "tests/support/wait_until.h"

namespace sonvue_test {

using Bytes = std::vector<unsigned char>;

//! What a shell command printed, standard error included.
inline std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// `aconnect -l` read back: clients by number with their name and their ports' names by number.
struct AconnectClient {
  std::string name;
  std::map<int, std::string> ports;
};
inline std::map<int, AconnectClient> aconnectList() {
  std::map<int, AconnectClient> clients;
  std::istringstream lines(run("aconnect -l"));
  const std::regex clientLine(R"(^client (\d+): '([^']*)')");
  const std::regex portLine(R"(^\s+(\d+) '([^']*?)\s*'$)");
  AconnectClient* current = nullptr;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, clientLine))
      current = &(clients[std::stoi(m[1])] = AconnectClient{m[2], {}});
    else if (current && std::regex_search(line, m, portLine))
      current->ports[std::stoi(m[1])] = m[2];
  }
  return clients;
}

//! The number of the client's port of that name; -1 when it has none.
inline int portNumber(const AconnectClient& client, const std::string& name) {
  for (const auto& [number, portName] : client.ports)
    if (portName == name) return number;
  return -1;
}

inline bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

//! Channel messages of every length, system common and real-time, a GS reset and an 8 KiB SysEx.
inline std::vector<Bytes> mixedMessages() {
  return {{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}, {0x80, 0x3C, 0x40}, {0xA2, 0x10, 0x20},
          {0xB3, 0x07, 0x7F}, {0xC5, 0x12},       {0xD0, 0x40},       {0xE1, 0x00, 0x40},
          {0xF8},             {0xFA},             {0xFE},             {0xF2, 0x10, 0x20},
          {0xF3, 0x05},       {0xF1, 0x31},       {0xF6},             {0xFF},
          {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
          sysex::dump(8192, 1), {0x9F, 0x7F, 0x7F}};
}

//! n three-byte messages that differ, so that a loss, a repeat or a swap shows.
inline std::vector<Bytes> noteStream(std::size_t n) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({static_cast<unsigned char>((i % 3 == 2 ? 0xB0 : 0x90) | (i & 15)),
                   static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i / 128 % 128)});
  return out;
}

inline Bytes concat(const std::vector<Bytes>& ms) {
  Bytes all;
  for (const auto& m : ms) all.insert(all.end(), m.begin(), m.end());
  return all;
}

}  // namespace sonvue_test
