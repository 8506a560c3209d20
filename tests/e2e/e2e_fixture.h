#pragma once

// Everything an end-to-end test stands on: a private JACK server, a private X display, the
// program under test, and two JACK clients of the test's own: "keys" (the player, the program's
// input device) and "synth" (the listener, its output device).

#include "tests/support/jack_test_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/pass_through_rules.h"
#include "sonvue_program.h"
#include "stream_script.h"
#include "virtual_desktop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sonvue_test {

using sonvue_test::ChildProcess;
using sonvue_test::waitUntil;

inline const std::string kKeysPort = "keys:out";
inline const std::string kSynthPort = "synth:in";

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  //! Starts "keys": it plays once the program has connected to it, each part after the first on
  //! nextPart(), and stays present afterwards until stopped.
  void startKeys(const std::vector<std::vector<Bytes>>& parts);
  void nextPart() { keys_.signal(SIGUSR1); }
  //! Starts "synth", recording what it receives into a new file, synthRecording_.
  void startSynth();
  void killSynth();
  //! Both devices are on the JACK graph, so that the program's lists show them.
  bool devicesPresent();

  //! Starts the program and picks keys -> synth in its device dialog.
  void startProgramOnKeysAndSynth();

  //! Waits until synth has recorded at least `count` messages; returns what it recorded.
  std::vector<Bytes> waitForSynth(std::size_t count, std::chrono::milliseconds timeout = 120s);
  std::vector<Bytes> synthRecorded() { return sonvue_test::readHexFile(synthRecording_); }
  //! Synth's recording once it has stopped growing for a while.
  std::vector<Bytes> settledSynthRecording();

  sonvue_test::TempFiles files_;
  std::unique_ptr<sonvue_test::PrivateJackServer> server_;
  std::unique_ptr<VirtualDesktop> desktop_;
  std::unique_ptr<SonvueProgram> program_;
  ChildProcess keys_;
  ChildProcess synth_;
  std::string synthRecording_;
};

//! Whether `part` is a prefix of `whole`.
bool isPrefix(const std::vector<Bytes>& part, const std::vector<Bytes>& whole);
//! Where `part` stands in `whole` as one unbroken run at or after `from`; npos when it does not.
std::size_t findRun(const std::vector<Bytes>& part, const std::vector<Bytes>& whole, std::size_t from);
//! Where each message of `got` stands in `stream`, whose messages all differ; npos for one
//! that is not in it.
std::vector<std::size_t> positionsIn(const std::vector<Bytes>& got, const std::vector<Bytes>& stream);
//! Each after the one before: nothing twice, nothing out of order, nothing foreign.
bool strictlyIncreasing(const std::vector<std::size_t>& positions);
//! For failure messages: the first place where two message lists differ.
std::string firstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& expected);

}  // namespace sonvue_test
