#pragma once

// A private dummy JACK server per test, run as a child process: the tests need no libjack for it.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace sonvue_test {

//! A dummy JACK server with a unique name, made the default for this process (and its children)
//! while it lives. Period 4096: the dummy driver loses MIDI events at small periods.
//! Synchronous mode: without real-time scheduling, a busy machine can keep every client from
//! running within a period; an asynchronous server then counts an xrun and the events of that
//! cycle are lost between any two clients, a direct connection's too. A synchronous server waits
//! for the cycle's clients (up to half a second) instead, so these tests see what the program
//! does, not what the machine's scheduler did. An asynchronous server is for the tests of a client
//! that misses cycles: it runs its cycles without a client that is late.
class PrivateJackServer {
 public:
  enum class Cycles { Synchronous, Asynchronous };

  explicit PrivateJackServer(int period = 4096, Cycles cycles = Cycles::Synchronous)
      : period_(period), cycles_(cycles) {
    static std::atomic<int> serial{0};
    name_ = "sonvue-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    start();
  }
  ~PrivateJackServer() {
    stop(false);
    if (crashed_) releaseRegistrySlot();
  }

  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }

  //! Ends the server: SIGTERM for a clean stop, SIGKILL for a crash.
  void stop(bool crash) {
    if (stopped_) return;
    stopped_ = true;
    server_.signal(crash ? SIGKILL : SIGTERM);
    if (!server_.wait(10s)) server_.signal(SIGKILL);
    crashed_ = server_.wait(10s) != 0;
    // A killed server leaves its socket and semaphores behind; they carry its unique name.
    removeLeftovers();
  }

  //! Stops the server's cycles without ending it (SIGSTOP), as a machine that hangs would, and
  //! lets it run again.
  void freeze() const { server_.signal(SIGSTOP); }
  void thaw() const { server_.signal(SIGCONT); }

  //! Starts the server again under the same name after stop(), as a user would restart it.
  bool restart() {
    if (!stopped_) return ready_;
    stopped_ = false;
    start();
    return ready_;
  }

 private:
  void start() {
    std::vector<std::string> argv = {"jackd", "--no-realtime", "-n", name_};
    if (cycles_ == Cycles::Synchronous) argv.insert(argv.end(), {"--sync", "-t", "500"});
    argv.insert(argv.end(), {"-d", "dummy", "-r", "48000", "-p", std::to_string(period_)});
    server_ = ChildProcess(argv, "/dev/null", /*quietStderr=*/true);
    ready_ = server_.started() && waitUntil([&] { return !server_.wait(0ms) && reachable(); });
  }

  // JACK2 keeps a machine-wide table of 8 server slots; a server that did not shut down cleanly
  // keeps its slot until a server of the same name starts again. Doing that (and stopping it
  // cleanly) frees the slot, so crash tests cannot exhaust the table for everyone on the machine.
  void releaseRegistrySlot() {
    ChildProcess again({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "4096"},
                       "/dev/null", /*quietStderr=*/true);
    waitUntil([&] { return again.wait(0ms) || reachable(); }, 10s);
    again.signal(SIGTERM);
    if (!again.wait(10s)) again.signal(SIGKILL);
    again.wait(10s);
    removeLeftovers();
  }

  void removeLeftovers() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string f = e.path().filename().string();
      if (f.find("_" + name_ + "_") != std::string::npos) std::filesystem::remove(e.path(), ec);
    }
  }

  // Asks from a child process: libjack's state is per process, and a client opened and closed
  // here next to one left over from a dead server would break that one's later close.
  bool reachable() const {
    ChildProcess probe({"jack_lsp", "-s", name_}, "/dev/null", /*quietStderr=*/true);
    return probe.wait(10s) == 0;
  }

  int period_;
  Cycles cycles_;
  std::string name_;
  ChildProcess server_;
  bool ready_ = false;
  bool stopped_ = false;
  bool crashed_ = false;
};

}  // namespace sonvue_test
