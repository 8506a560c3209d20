#pragma once

// Test support: a private dummy JACK server per test, and child processes (the player and the
// listener) that are always reaped. Header-only, used by the JACK tests.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace sonvue_test {

using namespace std::chrono_literals;

//! Polls pred until it holds or timeout passes. Only a guard against hangs: nothing is asserted
//! about how long things take.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  //! Starts argv[0] (looked up in PATH). The child gets SIGTERM if the test process dies first,
  //! so no server or tool outlives a crashed or timed-out test.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null",
                        bool quietStderr = false) {
    const std::string program = findInPath(argv.at(0));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) ::dup2(out, 1);
      if (quietStderr) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, 2);
      }
      ::execv(program.c_str(), args.data());
      ::_exit(127);
    }
  }
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      reap();
      pid_ = std::exchange(o.pid_, -1);
      status_ = o.status_;
    }
    return *this;
  }
  ~ChildProcess() { reap(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  //! Exit code once the child ended (128+signal when killed); nullopt if it is still running
  //! after timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = 30s) {
    if (status_) return status_;
    if (pid_ <= 0) return -1;
    waitUntil([&] {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }, timeout);
    return status_;
  }

 private:
  static std::string findInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return name;
  }

  void reap() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

//! A dummy JACK server with a unique name, made the default for this process (and its children)
//! while it lives. Period 4096: the dummy driver loses MIDI events at small periods.
//! Synchronous mode: without real-time scheduling, a busy machine can keep every client from
//! running within a period; an asynchronous server then counts an xrun and the events of that
//! cycle are lost between any two clients, a direct connection's too. A synchronous server waits
//! for the cycle's clients (up to half a second) instead, so these tests see what the program
//! does, not what the machine's scheduler did.
class PrivateJackServer {
 public:
  explicit PrivateJackServer(int period = 4096) : period_(period) {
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
    server_ = ChildProcess({"jackd", "--no-realtime", "--sync", "-t", "500", "-n", name_, "-d", "dummy", "-r",
                            "48000", "-p", std::to_string(period_)},
                           "/dev/null", /*quietStderr=*/true);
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
  std::string name_;
  ChildProcess server_;
  bool ready_ = false;
  bool stopped_ = false;
  bool crashed_ = false;
};

}  // namespace sonvue_test
