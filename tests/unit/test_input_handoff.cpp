// The hand-off between a MIDI thread and the UI thread: order, loss accounting, wake, errors.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/input_handoff.h"

using PortkitLib::ArrivalTime;
using PortkitLib::CountedFailure;
using PortkitLib::ErrorCode;
using PortkitLib::InputHandOff;

namespace {

struct Taken {
  std::vector<unsigned char> bytes;
  std::vector<std::size_t> gapsAt;  // offsets into bytes where a gap was flagged
  std::vector<std::optional<ArrivalTime>> arrivals;  // per byte
};

std::size_t takeInto(InputHandOff& handOff, Taken& taken) {
  return handOff.take(
      [&](const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) {
        taken.bytes.insert(taken.bytes.end(), data, data + size);
        taken.arrivals.insert(taken.arrivals.end(), size, arrival);
      },
      [&] { taken.gapsAt.push_back(taken.bytes.size()); });
}

bool wakeSignalled(const InputHandOff& handOff) {
  pollfd fd{handOff.wakeFd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

std::vector<unsigned char> notes(std::size_t count, unsigned char first) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {0x90, first, 0x40});
  return out;
}

// A delivery that does not fit is lost whole and counted; the next chunk that fits carries the
// gap; a delivery longer than one chunk arrives whole and in order.
TEST(InputHandOff, LossIsCountedWholeAndMarkedBeforeTheNextChunk) {
  InputHandOff handOff(100);
  const auto first = notes(10, 1);    // 30 bytes + 2 header
  const auto second = notes(25, 2);   // 75 bytes + 2: does not fit behind the first
  const auto third = notes(5, 3);     // 15 bytes + 2: fits
  handOff.postBytes(first.data(), first.size());
  handOff.postBytes(second.data(), second.size());
  handOff.postBytes(third.data(), third.size());

  const InputHandOff::Loss loss = handOff.takeLoss();
  EXPECT_EQ(loss.bytes, second.size());
  EXPECT_EQ(loss.messages, 25u);
  Taken taken;
  EXPECT_EQ(takeInto(handOff, taken), first.size() + third.size());
  auto expected = first;
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(taken.bytes, expected);
  EXPECT_EQ(taken.gapsAt, std::vector<std::size_t>{first.size()});
  EXPECT_EQ(handOff.takeLoss().bytes, 0u) << "each loss is reported once";

  // SysEx data bytes and F7 begin no message: only the F0 counts.
  const std::vector<unsigned char> sysex = {0xF0, 1, 2, 3, 0xF7};
  for (int i = 0; i < 30; ++i) handOff.postBytes(sysex.data(), sysex.size());
  EXPECT_EQ(handOff.takeLoss().messages, 30u - 100 / (sysex.size() + 2));

  InputHandOff large(1 << 17);
  std::vector<unsigned char> dump(70000);
  for (std::size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<unsigned char>(i % 127);
  large.postBytes(dump.data(), dump.size());
  Taken whole;
  takeInto(large, whole);
  EXPECT_EQ(whole.bytes, dump);
  EXPECT_TRUE(whole.gapsAt.empty());
}

// Each byte comes out with the arrival time it was posted with, or none: in a delivery split into
// several chunks, across the ring's wrap, after a lost delivery (which counts its time bytes
// against the room too).
TEST(InputHandOff, ArrivalTimesStayWithTheirBytes) {
  InputHandOff large(1 << 17);
  std::vector<unsigned char> dump(40000, 0x11);  // more than one chunk
  const ArrivalTime late = 0xFFFF'FFFF'0000'0001;
  large.postBytes(dump.data(), dump.size(), late);
  const auto note = notes(1, 60);
  large.postBytes(note.data(), note.size());
  large.postBytes(note.data(), note.size(), 7);
  Taken taken;
  takeInto(large, taken);
  std::vector<std::optional<ArrivalTime>> expected(dump.size(), late);
  expected.insert(expected.end(), {std::nullopt, std::nullopt, std::nullopt, 7, 7, 7});
  EXPECT_EQ(taken.arrivals, expected);

  // 3 bytes behind a 10-byte header: 13 at a time wrap around a ring of 32; an untimed 3-byte
  // delivery (5) fits where a timed one no longer does.
  InputHandOff small(32);
  for (ArrivalTime t = 0; t < 20; ++t) {
    small.postBytes(note.data(), note.size(), t);
    small.postBytes(note.data(), note.size(), t + 1000);
    small.postBytes(note.data(), note.size(), t + 2000);  // does not fit: lost
    small.postBytes(note.data(), note.size());
    Taken round;
    takeInto(small, round);
    const std::vector<std::optional<ArrivalTime>> want = {t, t, t, t + 1000, t + 1000, t + 1000,
                                                          std::nullopt, std::nullopt, std::nullopt};
    ASSERT_EQ(round.arrivals, want) << t;
    EXPECT_EQ(round.gapsAt, std::vector<std::size_t>{6}) << t;
    EXPECT_EQ(small.takeLoss().bytes, note.size()) << t;
  }
}

// A producer thread posting as fast as it can into a small ring while the consumer takes: the
// ring wraps thousands of times; every byte is either taken, in order, or counted as lost, and
// every jump in the sequence is flagged as a gap.
TEST(InputHandOff, ProducerThreadKeepsOrderAcrossWrapAround) {
  InputHandOff handOff(1000);
  constexpr std::size_t kDeliveries = 200000;
  std::atomic<bool> done{false};
  std::uint64_t posted = 0;
  std::thread producer([&] {
    unsigned char counter = 0;
    unsigned char delivery[97];
    for (std::size_t i = 0; i < kDeliveries; ++i) {
      const std::size_t size = 1 + i % sizeof delivery;
      for (std::size_t j = 0; j < size; ++j) delivery[j] = counter++;
      handOff.postBytes(delivery, size);
      posted += size;
    }
    done = true;
  });

  std::uint64_t taken = 0;
  bool inOrder = true;
  int expectedNext = -1;
  bool gap = false;
  auto onBytes = [&](const unsigned char* data, std::size_t size, std::optional<ArrivalTime>) {
    for (std::size_t i = 0; i < size; ++i) {
      if (expectedNext >= 0 && !gap) inOrder = inOrder && data[i] == expectedNext;
      gap = false;
      expectedNext = static_cast<unsigned char>(data[i] + 1);
    }
    taken += size;
  };
  for (;;) {
    const bool finished = done.load();
    handOff.acknowledgeWake();
    handOff.take(onBytes, [&] { gap = true; });
    if (finished) break;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(taken + handOff.takeLoss().bytes, posted);
  EXPECT_GT(taken, 0u);
}

// The UI is woken once however much is posted, and again only after it acknowledged.
TEST(InputHandOff, WakesOnceUntilAcknowledged) {
  InputHandOff handOff(1000);
  EXPECT_FALSE(wakeSignalled(handOff));
  const auto note = notes(1, 60);
  for (int i = 0; i < 5; ++i) handOff.postBytes(note.data(), note.size());
  ASSERT_TRUE(wakeSignalled(handOff));
  std::uint64_t count = 0;
  ASSERT_EQ(::read(handOff.wakeFd(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count, 1u);
  handOff.acknowledgeWake();
  EXPECT_FALSE(wakeSignalled(handOff));
  handOff.postError({ErrorCode::MidiSystemFailure, "x"});
  EXPECT_TRUE(wakeSignalled(handOff)) << "errors wake too";
}

// One error waits; those that find the slot taken are counted, and the slot frees on taking.
TEST(InputHandOff, ErrorSlotKeepsOneAndCountsTheRest) {
  InputHandOff handOff(100);
  EXPECT_FALSE(handOff.takeError());
  handOff.postError({ErrorCode::MidiSystemFailure, "server gone"});
  handOff.postError({ErrorCode::Notice, "second"});
  handOff.postError({ErrorCode::Notice, "third"});
  auto error = handOff.takeError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ErrorCode::MidiSystemFailure);
  EXPECT_EQ(error->sentence.rfind("server gone", 0), 0u);
  EXPECT_NE(error->sentence.find("2 further"), std::string::npos) << error->sentence;
  EXPECT_FALSE(handOff.takeError());

  handOff.postError({ErrorCode::DeviceVanished, std::string(1000, 'x')});
  error = handOff.takeError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sentence, std::string(InputHandOff::kMaxErrorText, 'x'));
}

std::string missedSentence(std::uint64_t times) { return std::to_string(times) + " missed"; }
std::string otherSentence(std::uint64_t times) { return std::to_string(times) + " other"; }

// The counts of a counted failure add up into one report, its sentence made when it is taken,
// after the error in the slot. A hand-off carries one kind: another counts as a dropped report.
TEST(InputHandOff, CountedFailuresAddUpIntoOneReport) {
  InputHandOff handOff(100);
  const CountedFailure missed{ErrorCode::InputOverrun, &missedSentence};
  const CountedFailure other{ErrorCode::Notice, &otherSentence};
  handOff.postCountedError(missed, 3);
  EXPECT_TRUE(wakeSignalled(handOff));
  handOff.postError({ErrorCode::MidiSystemFailure, "server gone"});
  handOff.postCountedError(missed, 4);
  handOff.postCountedError(other, 5);

  auto error = handOff.takeError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sentence, "server gone (1 further reports of the MIDI system were dropped)");
  error = handOff.takeError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ErrorCode::InputOverrun);
  EXPECT_EQ(error->sentence, "7 missed");
  EXPECT_FALSE(handOff.takeError());

  // Posted on one thread while another takes: every count is reported once.
  constexpr std::uint64_t kPosts = 100000;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    for (std::uint64_t i = 0; i < kPosts; ++i) handOff.postCountedError(missed, 1);
    posted = true;
  });
  std::uint64_t reported = 0;
  auto takeAll = [&] {
    while (const auto taken = handOff.takeError()) reported += std::stoull(taken->sentence);
  };
  while (!posted) takeAll();
  poster.join();
  takeAll();
  EXPECT_EQ(reported, kPosts);
}

}  // namespace
