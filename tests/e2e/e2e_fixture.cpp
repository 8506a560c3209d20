/*
 * Runs two MIDI clients and the program on a JACK server and a virtual screen made for each test,
 * then helps judge what came through. Messages go in as hex files played by keys and come out in
 * the file at synthRecording_, which the waiting methods read over and over, so startSynth() has
 * to run before them. startProgramOnKeysAndSynth() needs both clients started, as it waits for
 * their ports. The free functions at the end compare plain message lists.
 */
#include "e2e_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_map>

namespace sonvue_test {

void EndToEndTest::SetUp() {
  server_ = std::make_unique<sonvue_test::PrivateJackServer>();
  ASSERT_TRUE(server_->ready()) << "private JACK server did not start";
  desktop_ = std::make_unique<VirtualDesktop>();
  ASSERT_TRUE(desktop_->ready()) << "Xvfb did not start";
}

// Runs even when SetUp() stopped at a failed assertion, so desktop_ can still be null here. The
// picture has to be taken before the program is reset, while its windows are still on the screen.
void EndToEndTest::TearDown() {
  if (HasFailure() && desktop_ && desktop_->ready()) {
    // What the user would have seen, for whoever looks into the failure.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string shot = std::string("e2e-failure-") + test->test_suite_name() + "-" + test->name() + ".png";
    if (desktop_->run({"import", "-window", "root", shot})) std::fprintf(stderr, "screen at the failure: %s\n", shot.c_str());
  }
  program_.reset();  // kills the program if a test left it running
  keys_ = ChildProcess();
  synth_ = ChildProcess();
}

void EndToEndTest::startKeys(const std::vector<std::vector<Bytes>>& parts) {
  std::vector<std::string> argv = {SONVUE_TEST_PLAYER, "--name", "keys", "--wait-connect", "60000",
                                   "--step", "--linger", "3600000"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    argv.push_back(files_.path("keys-" + std::to_string(i) + ".hex"));
    sonvue_test::writeHexFile(argv.back(), parts[i]);
  }
  keys_ = ChildProcess(argv);
}

void EndToEndTest::startSynth() {
  synthRecording_ = files_.path("synth.hex");
  synth_ = ChildProcess({SONVUE_TEST_LISTENER, "--name", "synth", "--out", synthRecording_});
}

void EndToEndTest::killSynth() {
  synth_.signal(SIGKILL);
  synth_.wait();
}

// Compares message counts two seconds apart and stops when they are equal. After 60 rounds, about
// two minutes, it returns the last reading even if the recording is still growing.
std::vector<Bytes> EndToEndTest::settledSynthRecording() {
  std::vector<Bytes> got = synthRecorded();
  for (int round = 0; round < 60; ++round) {
    std::this_thread::sleep_for(2s);
    std::vector<Bytes> now = synthRecorded();
    if (now.size() == got.size()) break;
    got = std::move(now);
  }
  return got;
}

bool EndToEndTest::devicesPresent() {
  return waitUntil([&] {
    const std::string ports = desktop_->run({"jack_lsp"}).value_or("");
    return ports.find(kKeysPort) != std::string::npos && ports.find(kSynthPort) != std::string::npos;
  });
}

// A failed assertion leaves only this method, not the test that called it.
void EndToEndTest::startProgramOnKeysAndSynth() {
  ASSERT_TRUE(devicesPresent());
  program_ = std::make_unique<SonvueProgram>(*desktop_, SONVUE_BINARY);
  ASSERT_TRUE(program_->chooseDevices("keys", "synth")) << "the device dialog did not take the choice";
  ASSERT_TRUE(program_->waitForMainWindow());
}

std::vector<Bytes> EndToEndTest::waitForSynth(std::size_t count, std::chrono::milliseconds timeout) {
  // Counts line ends only, and not too often: the recording of a flood is large, and the test
  // must not take the machine from the program it watches.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The file is counted before the clock is checked, so even a zero timeout gets one look. Running
  // out of time is no failure here: the caller has to check how many messages it got.
  for (;;) {
    std::ifstream f(synthRecording_, std::ios::binary);
    const auto lines = static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n'));
    if (lines >= count || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  return synthRecorded();
}

bool isPrefix(const std::vector<Bytes>& part, const std::vector<Bytes>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// With part {B, C} and whole {A, B, C}, from 1 gives 1 and from 2 gives npos. An empty part is
// found at `from` itself, even at the very end, where the search result equals end().
std::size_t findRun(const std::vector<Bytes>& part, const std::vector<Bytes>& whole, std::size_t from) {
  if (from > whole.size()) return std::string::npos;
  const auto at = std::search(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.end(), part.begin(), part.end());
  return at == whole.end() && !part.empty() ? std::string::npos : static_cast<std::size_t>(at - whole.begin());
}

// The map is keyed by strings because the standard library has no hash for byte vectors. Should a
// message repeat in stream, emplace keeps its first position.
std::vector<std::size_t> positionsIn(const std::vector<Bytes>& got, const std::vector<Bytes>& stream) {
  std::unordered_map<std::string, std::size_t> where;
  for (std::size_t i = 0; i < stream.size(); ++i) where.emplace(std::string(stream[i].begin(), stream[i].end()), i);
  std::vector<std::size_t> positions;
  for (const auto& m : got) {
    const auto it = where.find(std::string(m.begin(), m.end()));
    positions.push_back(it == where.end() ? std::string::npos : it->second);
  }
  return positions;
}

bool strictlyIncreasing(const std::vector<std::size_t>& positions) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // npos is the largest size_t, so without this test {3, npos} would count as increasing. Gaps
    // are allowed: {0, 5, 9} passes.
    if (positions[i] == std::string::npos) return false;
    if (i > 0 && positions[i] <= positions[i - 1]) return false;
  }
  return true;
}

std::string firstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& expected) {
  const std::size_t n = std::min(got.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i)
    if (got[i] != expected[i])
      return "message " + std::to_string(i) + ": got " + sonvue_test::toHexLine(got[i]).substr(0, 60) +
             ", expected " + sonvue_test::toHexLine(expected[i]).substr(0, 60);
  if (got.size() != expected.size())
    return "got " + std::to_string(got.size()) + " messages, expected " + std::to_string(expected.size());
  return "none";
}

}  // namespace sonvue_test
