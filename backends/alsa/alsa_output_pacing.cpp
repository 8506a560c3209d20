#include "backends/alsa/alsa_output_pacing.h"

#include "backends/alsa/alsa_sentences.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace PortkitLib::alsa {

namespace {

// How long a send waits for a receiver that takes nothing before it is reported.
constexpr auto kStallLimit = std::chrono::seconds(5);
// The kernel wakes no one when a client's FIFO or a raw MIDI buffer gains room: both are asked
// again (the client pool query, the buffer's /proc file), first after this interval, short
// enough to refill a hardware port's 4 KiB buffer long before a device at USB speed has emptied
// it, and the longer the receiver takes, up to the longest interval: a device at a MIDI cable's
// rate frees a SysEx piece's room in 80 ms, and its full buffer lasts 1.3 s. What the reader
// thread learns meanwhile (a receiver connected or gone, a failure) ends the wait at once.
constexpr auto kRoomPollInterval = std::chrono::milliseconds(1);
constexpr auto kLongestRoomPollInterval = std::chrono::milliseconds(16);
// Cells sent between looks at the subscribers when none of them is a client with a FIFO: a
// client that connects to our port meanwhile is paced from then on.
constexpr int kUnpacedCredit = 256;

}  // namespace

AlsaOutputPacing::AlsaOutputPacing(std::shared_ptr<AlsaSequencer> seq, int port, std::string device, bool isVirtual,
                                   const snd_seq_addr_t& deviceAddress, int watch)
    : seq_(seq),
      port_(port),
      device_(std::move(device)),
      virtual_(isVirtual),
      deviceAddress_(deviceAddress),
      watch_(watch),
      room_(std::move(seq), port) {}

MaybeFailure AlsaOutputPacing::send(snd_seq_event_t& ev, Footprint needs) {
  snd_seq_ev_set_source(&ev, port_);
  snd_seq_ev_set_direct(&ev);
  // Steps 1 and 2: room at every receiver, or a wait for it within the stall limit.
  if (auto failure = waitForRoom(needs)) return failure;
  // Step 3: who is subscribed now, as the kernel would deliver to: a list kept between sends
  // would miss a receiver that just connected.
  seq_->subscribersOf(port_, subscribers_, /*withRoom=*/false);
  for (const auto& to : subscribers_) {
    snd_seq_ev_set_dest(&ev, to.address.client, to.address.port);
    if (auto failure = deliverTo(ev)) return failure;
  }
  return {};
}

MaybeFailure AlsaOutputPacing::takeNotReachedAll() { return std::exchange(notReachedAll_, std::nullopt); }

// Every receiver gets every event, so what is left of the fewest room among them is the credit
// for the next events; the room is looked at again when the credit runs out, and whenever the
// subscriptions changed. Bytes are counted as we send them: a hardware port's driver writes what
// it is given into its buffer during our call.
MaybeFailure AlsaOutputPacing::waitForRoom(Footprint needs) {
  const std::uint32_t changes = seq_->reader().subscriptionChanges();
  if (changes != subscriptionChangesSeen_) {
    subscriptionChangesSeen_ = changes;
    credit_ = {0, 0};
  }
  const auto spend = [&](Footprint room) {
    credit_ = {room.cells - needs.cells, room.bytes - needs.bytes};
    sentBytes_ += static_cast<std::uint64_t>(needs.bytes);
  };
  if (credit_.cells >= needs.cells && credit_.bytes >= needs.bytes) {
    spend(credit_);
    return {};
  }
  // Once a receiver has stalled a send, later sends do not wait again until it takes something:
  // a stuck receiver costs the program one wait, not one per message.
  const auto deadline = std::chrono::steady_clock::now() + (stalled_ ? std::chrono::seconds(0) : kStallLimit);
  for (auto interval = kRoomPollInterval;; interval = std::min(2 * interval, kLongestRoomPollInterval)) {
    const AlsaSubscriberRoom::Room now = room_.look(sentBytes_);
    // Without a paced client the subscribers are still looked at now and then: a client that
    // connects to our port meanwhile is paced from then on.
    const Footprint room{now.cells.value_or(std::max(kUnpacedCredit, needs.cells)),
                         now.bytes.value_or(std::numeric_limits<int>::max())};
    if (room.cells >= needs.cells && room.bytes >= needs.bytes) {
      spend(room);
      stalled_ = false;
      return {};
    }
    if (auto failure = unusable()) return failure;
    if (std::chrono::steady_clock::now() >= deadline) {
      stalled_ = true;
      return PortFailure{ErrorCode::SendFailed,
                         sentences::tookNothing(device_, std::chrono::seconds(kStallLimit).count(),
                                                     room.bytes < needs.bytes)};
    }
    waitForNews(interval);
  }
}

MaybeFailure AlsaOutputPacing::deliverTo(snd_seq_event_t& ev) {
  const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
  for (;;) {
    const int result = seq_->outputDirect(ev);
    if (result >= 0) return {};
    // A receiver that is going away (a device pulled out): our device, as the port will hear and
    // say itself, or another of our port's receivers, which is no one's loss.
    if (result == -ENOENT || result == -ENODEV) {
      const bool ourDevice =
          !virtual_ && ev.dest.client == deviceAddress_.client && ev.dest.port == deviceAddress_.port;
      return ourDevice ? MaybeFailure(vanished()) : std::nullopt;
    }
    if (result != -EAGAIN && !stillSubscribed(ev.dest)) return {};
    if (result == -EAGAIN && seq_->isKernelClient(ev.dest.client)) {
      // The others still get what follows, a SysEx's further pieces too: noted, not failed.
      if (!notReachedAll_) notReachedAll_ = PortFailure{ErrorCode::SendFailed, sentences::notReachedEveryone(device_)};
      return {};
    }
    if (result != -EAGAIN || std::chrono::steady_clock::now() >= deadline)
      return PortFailure{ErrorCode::SendFailed, sentences::messageRefused(device_, result)};
    waitForNews(kRoomPollInterval);
  }
}

void AlsaOutputPacing::waitForNews(std::chrono::milliseconds atMost) {
  AlsaInputReader& reader = seq_->reader();
  const std::uint32_t changes = reader.subscriptionChanges();
  reader.progress().waitFor(
      [&] { return reader.subscriptionChanges() != changes || reader.gone(watch_) || reader.failed(); },
      std::chrono::steady_clock::now() + atMost);
}

bool AlsaOutputPacing::stillSubscribed(const snd_seq_addr_t& to) {
  std::vector<AlsaSequencer::Subscriber> now;
  seq_->subscribersOf(port_, now);
  return std::any_of(now.begin(), now.end(), [&](const AlsaSequencer::Subscriber& s) {
    return s.address.client == to.client && s.address.port == to.port;
  });
}

MaybeFailure AlsaOutputPacing::unusable() const {
  if (seq_->failed()) return PortFailure{ErrorCode::MidiSystemFailure, sentences::sequencerStopped()};
  if (seq_->reader().gone(watch_)) return vanished();
  return {};
}

PortFailure AlsaOutputPacing::vanished() const {
  return {ErrorCode::DeviceVanished, sentences::outputVanished(device_)};
}

}  // namespace PortkitLib::alsa
