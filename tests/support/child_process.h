#pragma once

// Child processes of a test (servers, players, listeners) that are always reaped, and ended when
// the test process dies first.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait_until.h"

namespace sonvue_test {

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

}  // namespace sonvue_test
