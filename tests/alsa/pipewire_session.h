#pragma once

// PipeWire as a desktop runs it beside the tests' sequencer clients: the server, and WirePlumber,
// which makes PipeWire's MIDI bridge ("Midi-Bridge"), the node through which PipeWire's graph
// reaches the kernel's sequencer. Once anything is linked in the graph, the bridge subscribes to
// every sequencer port, reading what it gets into the graph once per cycle.

#include "alsa_backend_test_support.h"
#include "tests/support/alsa_test_support.h"
#include "tests/support/child_process.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sonvue_test {

//! PipeWire and WirePlumber for one test, ended with it. They run in a folder of their own (their
//! runtime folder, configuration and state) on a session bus of their own: WirePlumber (0.4) ends
//! at start without a session bus, and without systemd-logind unless its Bluetooth monitor, its
//! one part that asks logind, is off, as it is here. Both run as root too (as in the ALSA test VM).
class PipeWireSession {
 public:
  //! Whether PipeWire, WirePlumber and a session bus can be started (scripts/install-deps.sh
  //! installs them).
  static bool installed() {
    for (const char* program : {"pipewire", "wireplumber", "pw-link", "dbus-daemon"})
      if (!inPath(program)) return false;
    return true;
  }

  PipeWireSession() {
    namespace fs = std::filesystem;
    fs::create_directory(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path wireplumberConfig = fs::path(dir_.file("config")) / "wireplumber" / "bluetooth.lua.d";
    fs::create_directories(wireplumberConfig);
    std::ofstream(wireplumberConfig / "50-bluez-config.lua") << "bluez_monitor.enabled = false\n";
    const std::string bus = runtime() + "/bus";
    env_ = {"XDG_RUNTIME_DIR=" + runtime(), "XDG_CONFIG_HOME=" + dir_.file("config"),
            "XDG_STATE_HOME=" + dir_.file("state"), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus};
    // WirePlumber gives up on a server or a bus that is not listening yet.
    bus_ = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
    server_ = start({"pipewire"});
    if (!waitUntil([&] { return fs::exists(bus) && fs::exists(runtime() + "/pipewire-0"); })) return;
    manager_ = start({"wireplumber"});
  }

  //! Waits until WirePlumber has made the MIDI bridge: PipeWire's sequencer clients are there.
  bool waitForBridge() {
    const auto ended = [&] { return manager_.wait(0ms).has_value(); };
    return waitUntil([&] { return ended() || !pipewireClients().empty(); }, 120s) && !ended();
  }

  //! Links `client`'s port that the bridge reads from to its port that the bridge writes to, as a
  //! patchbay would, once they are in PipeWire's graph: from then on the graph runs, and the
  //! bridge with it. The client has one port of each kind.
  bool linkThroughTheBridge(const std::string& client) const {
    return waitUntil([&] {
      // Now and then: each look starts pw-link, which takes long in the emulated VM.
      std::this_thread::sleep_for(100ms);
      std::string from, to;
      std::istringstream lines(run(pipewireCommand("pw-link --output --input")));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Midi-Bridge:" + client + ":(", 0) != 0) continue;
        (line.find(":(capture_") != std::string::npos ? from : to) = line;
      }
      return !from.empty() && !to.empty() &&
             run(pipewireCommand("pw-link '" + from + "' '" + to + "' && echo linked")) == "linked\n";
    }, 60s);
  }

  //! Whether a sequencer client of PipeWire's (the bridge's) is subscribed to the port `portName`
  //! of `client`, that is, receives what the port sends.
  bool listensTo(int client, const std::string& portName) const {
    const auto ours = pipewireClients();
    snd_seq_port_info_t* port;
    snd_seq_port_info_alloca(&port);
    snd_seq_port_info_set_client(port, client);
    snd_seq_port_info_set_port(port, -1);
    while (seq_.handle && snd_seq_query_next_port(seq_.handle, port) >= 0) {
      if (portName != snd_seq_port_info_get_name(port)) continue;
      snd_seq_query_subscribe_t* subs;
      snd_seq_query_subscribe_alloca(&subs);
      snd_seq_query_subscribe_set_root(subs, snd_seq_port_info_get_addr(port));
      snd_seq_query_subscribe_set_type(subs, SND_SEQ_QUERY_SUBS_READ);
      snd_seq_query_subscribe_set_index(subs, 0);
      while (snd_seq_query_port_subscribers(seq_.handle, subs) >= 0) {
        if (std::count(ours.begin(), ours.end(), snd_seq_query_subscribe_get_addr(subs)->client)) return true;
        snd_seq_query_subscribe_set_index(subs, snd_seq_query_subscribe_get_index(subs) + 1);
      }
    }
    return false;
  }

  //! What the bus, the server and WirePlumber said, for a failure message.
  std::string log() const { return readText(dir_.file("log")); }

 private:
  //! A sequencer client of our own that only looks around: one for the session, as every client
  //! that comes and goes is announced to all that listen, the bridge and the program among them.
  struct Sequencer {
    Sequencer() {
      if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        handle = nullptr;
      else
        snd_seq_set_client_name(handle, "sonvue-pipewire-session");
    }
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;
    ~Sequencer() {
      if (handle) snd_seq_close(handle);
    }
    snd_seq_t* handle = nullptr;
  };

  //! The sequencer clients of the PipeWire server (those of its MIDI bridge).
  std::vector<int> pipewireClients() const {
    std::vector<int> clients;
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    snd_seq_client_info_set_client(info, -1);
    while (seq_.handle && snd_seq_query_next_client(seq_.handle, info) >= 0)
      if (snd_seq_client_info_get_pid(info) == server_.pid()) clients.push_back(snd_seq_client_info_get_client(info));
    return clients;
  }

  static bool inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
  }

  std::string runtime() const { return dir_.file("run"); }

  //! Starts the program in the session's environment, its output into the log.
  ChildProcess start(const std::vector<std::string>& argv) const {
    std::vector<std::string> command{"sh", "-c", "exec \"$0\" \"$@\" >>'" + dir_.file("log") + "' 2>&1", "env"};
    command.insert(command.end(), env_.begin(), env_.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return ChildProcess(command);
  }

  std::string pipewireCommand(const std::string& command) const {
    std::string line;
    for (const auto& variable : env_) line += "'" + variable + "' ";
    return "env " + line + command;
  }

  TempDir dir_;
  Sequencer seq_;
  std::vector<std::string> env_;
  ChildProcess bus_;
  ChildProcess server_;
  ChildProcess manager_;
};

}  // namespace sonvue_test
