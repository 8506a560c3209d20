#pragma once

// The tests of the real program on ALSA: the program on a virtual screen between our player and
// our listener, the recording of the "synth" (the listener's hex lines) as it grows, where it
// first differs from what was expected, and the burst they play.

#include <gtest/gtest.h>

#include "sonvue_program.h"
#include "tests/support/alsa_test_support.h"
#include "tests/support/midi_hex.h"
#include "tests/support/pass_through_rules.h"
#include "tests/support/sysex_builders.h"
#include "virtual_desktop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sonvue_test {

//! A synth's recording, read while the listener is still writing it. With the listener's
//! progress file (--progress), a SysEx still on its way counts as activity too.
class SynthRecording {
 public:
  explicit SynthRecording(std::string path, std::string progressPath = "")
      : path_(std::move(path)), progressPath_(std::move(progressPath)) {}

  const std::string& path() const { return path_; }
  const std::string& progressPath() const { return progressPath_; }
  std::vector<Bytes> messages() const { return readHexFile(path_); }

  //! Waits until at least count messages were recorded, or nothing more came for `quiet`.
  std::vector<Bytes> waitFor(std::size_t count, std::chrono::milliseconds quiet = std::chrono::seconds(10)) const {
    using clock = std::chrono::steady_clock;
    auto before = activity();
    auto lastGrowth = clock::now();
    while (before.first < count && clock::now() - lastGrowth < quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto now = activity();
      if (now != before) lastGrowth = clock::now();
      before = now;
    }
    return messages();
  }

  //! What was recorded once nothing more came for a second.
  std::vector<Bytes> settled() const {
    auto before = activity();
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto now = activity();
      quiet = now == before ? quiet + 1 : 0;
      before = now;
    }
    return messages();
  }

 private:
  //! Messages recorded, and bytes taken in.
  std::pair<std::size_t, long long> activity() const {
    std::ifstream f(path_, std::ios::binary);
    const auto lines = static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n'));
    long long bytes = 0;
    if (!progressPath_.empty()) std::ifstream(progressPath_) >> bytes;
    return {lines, bytes};
  }

  std::string path_;
  std::string progressPath_;
};

//! Where two message lists first differ, for a failure message.
inline std::string firstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& expected) {
  const std::size_t n = std::min(got.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i)
    if (got[i] != expected[i])
      return "message " + std::to_string(i) + ": got " + toHexLine(got[i]).substr(0, 60) + " (" +
             std::to_string(got[i].size()) + " bytes), expected " + toHexLine(expected[i]).substr(0, 60) + " (" +
             std::to_string(expected[i].size()) + " bytes)";
  return "got " + std::to_string(got.size()) + " messages, expected " + std::to_string(expected.size());
}

//! About 140 KB: SysEx of 8 KiB and 64 KiB, a thousand notes, twenty thousand control changes.
inline std::vector<Bytes> noteAndControlBurst() {
  std::vector<Bytes> out = {sysex::dump(8192, 11), sysex::dump(65536, 12)};
  for (unsigned i = 0; i < 1000; ++i) {
    out.push_back({0x90, static_cast<unsigned char>(i % 128), 0x64});
    out.push_back({0x80, static_cast<unsigned char>(i % 128), 0x00});
  }
  for (unsigned i = 0; i < 20000; ++i)
    out.push_back({static_cast<unsigned char>(0xB0 | i % 16), static_cast<unsigned char>(i % 120),
                   static_cast<unsigned char>(i / 120 % 128)});
  return out;
}

//! The real program on a virtual screen, and the player ("keys") and listener ("synth") processes
//! around it, all ended after each test. Base provides the devices: AlsaTest (our own clients) or
//! UsbDevicesTest.
template <typename Base>
class ProgramTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    desktop_ = std::make_unique<VirtualDesktop>();
    ASSERT_TRUE(desktop_->ready()) << "Xvfb did not start";
  }
  void TearDown() override {
    program_.reset();
    keys_ = ChildProcess();
    synth_ = ChildProcess();
  }

  //! Once the keyboard has gone in the middle of `stream`: one error box, which it closes, and the
  //! program running on. Returns what the synth had by then, a true beginning of what the stream
  //! should have brought.
  std::vector<Bytes> expectTheLostKeyboardReported(const std::vector<Bytes>& stream, const SynthRecording& synth) {
    EXPECT_TRUE(program_->dismissErrorBox()) << "the keyboard's going was not reported";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(program_->errorBoxShown()) << "more than one error box";
    EXPECT_TRUE(program_->running());
    PassThroughRules rules;
    rules.receiveAll(stream);
    const auto before = synth.settled();
    EXPECT_LT(before.size(), rules.forwarded().size()) << "the keyboard went only after its stream";
    EXPECT_TRUE(before.size() <= rules.forwarded().size() &&
                std::equal(before.begin(), before.end(), rules.forwarded().begin()))
        << firstDifference(before, rules.forwarded());
    return before;
  }

  TempDir dir_;
  std::unique_ptr<VirtualDesktop> desktop_;
  std::unique_ptr<SonvueProgram> program_;
  ChildProcess keys_;
  ChildProcess synth_;
};

}  // namespace sonvue_test
