#pragma once

// Test support for the tests that need the kernel's ALSA sequencer (label alsa): a fixture that
// skips where /dev/snd/seq does not open, the VirMIDI card's devices, the test VM's one-CPU mode,
// a folder for a test's files, and our own ALSA listener started as a child process.

#include "tests/support/child_process.h"
#include "tests/support/midi_hex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sonvue_test {

inline bool alsaSequencerOpens() {
  const int fd = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

//! Base fixture of every alsa-labelled test: skips, saying why, where there is no sequencer.
class AlsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!alsaSequencerOpens())
      GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq does not open); scripts/alsa-vm.sh runs "
                      "the alsa tests in a VM that has one";
  }
};

//! In the ALSA test VM, runs the machine on its first CPU alone while it lives. The kernel's MIDI
//! drivers there (VirMIDI's and the USB gadget's MIDI function) now and then drop or mix up a
//! message when their work and the writer of their raw MIDI device run on two emulated CPUs at
//! once: the program's reader then receives fewer events than were written, with no overrun
//! flagged. With one CPU none was seen in twenty runs. Elsewhere it does nothing.
class OneCpuInTestVm {
 public:
  OneCpuInTestVm() { setOtherCpus("0"); }
  ~OneCpuInTestVm() { setOtherCpus("1"); }
  OneCpuInTestVm(const OneCpuInTestVm&) = delete;
  OneCpuInTestVm& operator=(const OneCpuInTestVm&) = delete;

 private:
  static void setOtherCpus(const char* online) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists("/run/alsa-vm", error)) return;
    for (const auto& cpu : fs::directory_iterator("/sys/devices/system/cpu", error)) {
      const std::string name = cpu.path().filename().string();
      if (name.rfind("cpu", 0) != 0 || name == "cpu0" || name.find_first_not_of("0123456789", 3) != std::string::npos)
        continue;
      std::ofstream(cpu.path() / "online") << online;
    }
  }
};

//! One port of the kernel's VirMIDI card (snd-virmidi): its raw MIDI device, whose bytes the
//! kernel sends from the sequencer client of the same number, as a hardware driver would.
struct VirmidiPort {
  std::string rawDevice;  //!< e.g. /dev/snd/midiC0D0
  std::string client;     //!< its sequencer client's name, e.g. "Virtual Raw MIDI 0-0"
  std::string seqPort;    //!< e.g. "Virtual Raw MIDI 0-0:0"
};

inline std::optional<VirmidiPort> virmidiPort(int index) {
  std::ifstream cards("/proc/asound/cards");
  std::string line;
  while (std::getline(cards, line)) {
    std::istringstream fields(line);
    int card = -1;
    std::string id;
    if (fields >> card >> id && id == "[VirMIDI") {
      const std::string client = "Virtual Raw MIDI " + std::to_string(card) + "-" + std::to_string(index);
      return VirmidiPort{"/dev/snd/midiC" + std::to_string(card) + "D" + std::to_string(index), client,
                         client + ":0"};
    }
  }
  return std::nullopt;
}

//! A folder of its own for one test's files, removed with it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("sonvue-alsa-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

//! Starts our ALSA listener as a client named name with a port "name:0", and waits until it says
//! it is ready or has ended. Its messages go to messagesPath, its report (stderr) to reportPath.
inline ChildProcess startAlsaListener(const std::string& listenerBinary, const std::string& name,
                                      const std::vector<std::string>& options, const std::string& messagesPath,
                                      const std::string& reportPath) {
  const std::string ready = messagesPath + ".ready";
  std::string command = "exec \"$0\" \"$@\" 2>\"" + reportPath + "\"";
  std::vector<std::string> argv{"sh", "-c", command, listenerBinary, "--name", name, "--out", messagesPath,
                                "--ready", ready};
  argv.insert(argv.end(), options.begin(), options.end());
  ChildProcess listener(argv);
  waitUntil([&] { return std::filesystem::exists(ready) || listener.wait(std::chrono::milliseconds(0)); });
  return listener;
}

}  // namespace sonvue_test
