// The demo as a newcomer starts it after the build, on a machine without a sound device: the
// start script's JACK server where there is no ALSA sequencer, the piece into Sonvue In, a
// recorder of ours in the synth's place, the window used as a person uses it, and nothing left
// running or lying about once it closes.

#include "e2e_fixture.h"
#include "tests/support/alsa_test_support.h"
#include "tests/tools/demo_piece.h"

#include <sys/prctl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace sonvue_test {
namespace {

struct Process {
  std::string name;
  bool ended = false;  // a zombie, not yet waited for
};

//! This process's children.
std::map<pid_t, Process> children() {
  std::map<pid_t, Process> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "PID (NAME) STATE PPID ...", where NAME may hold blanks and parentheses.
    std::ifstream statFile(entry.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != ::getpid()) continue;
    found[std::stoi(pid)] = {stat.substr(open + 1, close - open - 1), state == 'Z'};
  }
  return found;
}

//! While it lives, whatever a child of this process leaves running when it ends becomes a child of
//! this process (instead of init's), so that the test sees it; it is ended when the test is done.
class Leftovers {
 public:
  Leftovers() : before_((::prctl(PR_SET_CHILD_SUBREAPER, 1), children())) {}
  ~Leftovers() {
    for (int round = 0; round < 20 && !names().empty(); ++round) {
      for (const auto& [pid, process] : children())
        if (!before_.count(pid)) ::kill(pid, round < 10 ? SIGTERM : SIGKILL);
      std::this_thread::sleep_for(500ms);
    }
  }

  //! The names of the processes started since that are still running.
  std::vector<std::string> names() {
    std::vector<std::string> running;
    for (const auto& [pid, process] : children()) {
      if (before_.count(pid)) continue;
      if (process.ended)
        ::waitpid(pid, nullptr, WNOHANG);
      else
        running.push_back(process.name);
    }
    return running;
  }

 private:
  std::map<pid_t, Process> before_;
};

//! Lines in a file that is being written, counted without reading them as messages.
std::size_t linesIn(const std::string& path) {
  std::ifstream f(path);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<Bytes> roundOf(const sonvue_test::Piece& piece) {
  std::vector<Bytes> messages;
  for (const auto& m : piece.messages) messages.push_back(m.bytes);
  return messages;
}

//! What the rules make of the piece played `rounds` times, with the display on.
PassThroughRules played(const std::vector<Bytes>& round, std::size_t rounds) {
  PassThroughRules rules;
  rules.options.display = true;
  for (std::size_t i = 0; i < rounds; ++i) rules.receiveAll(round);
  return rules;
}

TEST(Demo, PlaysThePieceThroughTheProgramAndLeavesNothingRunning) {
  // Run once more with the alsa tests, where the demo takes the ALSA sequencer.
  if (std::getenv("SONVUE_DEMO_ON_ALSA") && !sonvue_test::alsaSequencerOpens())
    GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq does not open); scripts/alsa-vm.sh runs the alsa tests "
                    "in a VM that has one";
  std::string error;
  const auto piece = sonvue_test::readPiece(SONVUE_DEMO_PIECE, error);
  ASSERT_TRUE(piece) << error;
  const std::vector<Bytes> round = roundOf(*piece);
  // What the demo tells the newcomer to look for in each round.
  const PassThroughRules oneRound = played(round, 1);
  EXPECT_TRUE(isResetSysEx(round.front())) << "a round begins with a reset";
  EXPECT_EQ(oneRound.duplicateCount(), 1) << "one repeated Note On a round";

  sonvue_test::TempFiles files;
  VirtualDesktop desktop;
  ASSERT_TRUE(desktop.ready()) << "Xvfb did not start";
  Leftovers leftovers;
  // No JACK server runs under this name: the start script starts one, as on a fresh machine.
  const std::string server = "sonvue-demo-test-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  ::setenv("SONVUE_BUILD_DIR", SONVUE_BINARY_DIR, 1);
  const std::string recording = files.path("synth.hex");
  // The scripts' temporary files go into a folder of the test's own, to be seen there.
  const std::string temporary = files.path("tmp");
  std::filesystem::create_directory(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  auto demo = std::make_unique<SonvueProgram>(
      desktop, std::vector<std::string>{SONVUE_WITH_MIDI_SYSTEM, SONVUE_DEMO, "--silent", "--record", recording});

  // The newcomer picks Sonvue's own ports, as the demo says, and turns the display on. The demo
  // starts its recorder and player first: on a slow machine the dialog takes a while to show.
  ASSERT_FALSE(desktop.waitForWindow("^MIDI Devices$", 120s).empty()) << "the device dialog did not show";
  ASSERT_TRUE(demo->chooseDevices("Sonvue", "Sonvue")) << "the device dialog did not take the choice";
  ASSERT_TRUE(demo->waitForMainWindow());
  demo->toggleDisplay();
  // A round and a bit more after the display was turned on, it holds at least a whole round.
  const std::size_t forwardedPerRound = oneRound.forwarded().size();
  const std::size_t enough = linesIn(recording) + forwardedPerRound + forwardedPerRound / 8;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (linesIn(recording) < enough && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(500ms);
  EXPECT_GE(linesIn(recording), enough) << "the synth's port stopped receiving";
  demo->toggleDisplay();  // off, so that the text stands still while it is copied
  std::this_thread::sleep_for(1s);
  const std::vector<std::string> shown = demo->displayLines();

  ASSERT_TRUE(demo->close());
  EXPECT_EQ(demo->waitForExit(60s), 0);
  demo.reset();
  EXPECT_EQ(leftovers.names(), std::vector<std::string>{}) << "still running after the window closed";
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "temporary files left in " << temporary;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    EXPECT_EQ(entry.path().filename().string().find(server), std::string::npos) << "the JACK server left " << entry.path();

  const std::vector<Bytes> received = sonvue_test::readHexFile(recording);
  const PassThroughRules rules = played(round, received.size() / forwardedPerRound + 2);
  EXPECT_TRUE(isPrefix(received, rules.forwarded())) << firstDifference(received, rules.forwarded());
  EXPECT_GE(shown.size(), oneRound.displayLines().size());
  EXPECT_NE(std::search(rules.displayLines().begin(), rules.displayLines().end(), shown.begin(), shown.end()),
            rules.displayLines().end())
      << "the display shows lines the rules do not give, or not in their order (" << shown.size() << " lines)";
}

}  // namespace
}  // namespace sonvue_test
