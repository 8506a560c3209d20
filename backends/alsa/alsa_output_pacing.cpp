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

void AlsaOutputPacing::address(snd_seq_event_t& ev) const {
  snd_seq_ev_set_source(&ev, port_);
  snd_seq_ev_set_direct(&ev);
}

MaybeFailure AlsaOutputPacing::send(snd_seq_event_t& ev, Footprint needs, ResumeAt from) {
  address(ev);
  std::size_t first = 0;
  if (from) {
    // trySendNow() took the room and looked up the receivers for this event already.
    first = *from;
  } else {
    // Steps 1 and 2: room at every receiver, or a wait for it within the stall limit.
    if (auto failure = waitForRoom(needs)) return failure;
    lookUpReceivers();
  }
  for (std::size_t i = first; i < subscribers_.size(); ++i)
    if (auto failure = deliverTo(ev, subscribers_[i].address)) return failure;
  return {};
}

SentNow AlsaOutputPacing::trySendNow(snd_seq_event_t& ev, Footprint needs, ResumeAt& leftAt) {
  address(ev);
  leftAt.reset();
  if (!takeRoomNow(needs, /*mayWait=*/false)) return {};
  lookUpReceivers();
  for (std::size_t i = 0; i < subscribers_.size(); ++i) {
    Offer offer = offerTo(ev, subscribers_[i].address);
    if (!offer.taken) {
      leftAt = i;
      return {};
    }
    if (offer.failure) return {true, std::move(offer.failure)};
  }
  return {true, {}};
}

// Asking the kernel for every event cost two system calls a message. The count is read before the
// list: a change made while the list is read is looked up again at the next event.
void AlsaOutputPacing::lookUpReceivers() {
  const std::uint32_t changes = seq_->reader().subscriptionChanges();
  if (subscribersAsOf_ == changes) return;
  seq_->subscribersOf(port_, subscribers_, /*withRoom=*/false);
  subscribersAsOf_ = changes;
}

MaybeFailure AlsaOutputPacing::takeNotReachedAll() { return std::exchange(notReachedAll_, std::nullopt); }

// Every receiver gets every event, so what is left of the fewest room among them is the credit
// for the next events; the room is looked at again when the credit runs out, and whenever the
// subscriptions changed. Bytes are counted as we send them: a hardware port's driver writes what
// it is given into its buffer during our call.
bool AlsaOutputPacing::takeRoomNow(Footprint needs, bool mayWait) {
  const std::uint32_t changes = seq_->reader().subscriptionChanges();
  if (changes != subscriptionChangesSeen_) {
    subscriptionChangesSeen_ = changes;
    credit_ = {0, 0};
  }
  const auto fits = [&](Footprint room) { return room.cells >= needs.cells && room.bytes >= needs.bytes; };
  const auto spend = [&](Footprint room) {
    credit_ = {room.cells - needs.cells, room.bytes - needs.bytes};
    sentBytes_ += static_cast<std::uint64_t>(needs.bytes);
  };
  if (fits(credit_)) {
    spend(credit_);
    return true;
  }
  const auto looked = mayWait ? room_.look(sentBytes_) : room_.lookWithoutWaiting(sentBytes_);
  if (!looked) return false;
  const AlsaSubscriberRoom::Room& now = *looked;
  // Without a paced client the subscribers are still looked at now and then: a client that
  // connects to our port meanwhile is paced from then on.
  lastLook_ = {now.cells.value_or(std::max(kUnpacedCredit, needs.cells)),
               now.bytes.value_or(std::numeric_limits<int>::max())};
  if (!fits(lastLook_)) return false;
  spend(lastLook_);
  stalled_ = false;
  return true;
}

MaybeFailure AlsaOutputPacing::waitForRoom(Footprint needs) {
  // Once a receiver has stalled a send, later sends do not wait again until it takes something:
  // a stuck receiver costs the program one wait, not one per message.
  const auto deadline = std::chrono::steady_clock::now() + (stalled_ ? std::chrono::seconds(0) : kStallLimit);
  for (auto interval = kRoomPollInterval;; interval = std::min(2 * interval, kLongestRoomPollInterval)) {
    if (takeRoomNow(needs, /*mayWait=*/true)) return {};
    if (auto failure = unusable()) return failure;
    if (std::chrono::steady_clock::now() >= deadline) {
      stalled_ = true;
      return PortFailure{ErrorCode::SendFailed,
                         sentences::tookNothing(device_, std::chrono::seconds(kStallLimit).count(),
                                                lastLook_.bytes < needs.bytes)};
    }
    waitForNews(interval);
  }
}

AlsaOutputPacing::Offer AlsaOutputPacing::offerTo(snd_seq_event_t& ev, const snd_seq_addr_t& to) {
  snd_seq_ev_set_dest(&ev, to.client, to.port);
  const int result = seq_->outputDirect(ev);
  if (result >= 0) return {};
  // A receiver that is going away (a device pulled out): our device, as the port will hear and
  // say itself, or another of our port's receivers, which is no one's loss.
  if (result == -ENOENT || result == -ENODEV) {
    const bool ourDevice = !virtual_ && to.client == deviceAddress_.client && to.port == deviceAddress_.port;
    return {true, ourDevice ? MaybeFailure(vanished()) : std::nullopt};
  }
  if (result != -EAGAIN && !stillSubscribed(to)) return {};
  if (result == -EAGAIN && seq_->isKernelClient(to.client)) {
    // The others still get what follows, a SysEx's further pieces too: noted, not failed.
    if (!notReachedAll_) notReachedAll_ = PortFailure{ErrorCode::SendFailed, sentences::notReachedEveryone(device_)};
    return {};
  }
  if (result != -EAGAIN) return {true, PortFailure{ErrorCode::SendFailed, sentences::messageRefused(device_, result)}};
  return {false, {}};
}

// Only a program's own FIFO is offered the event again, within the stall limit.
MaybeFailure AlsaOutputPacing::deliverTo(snd_seq_event_t& ev, const snd_seq_addr_t& to) {
  const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
  for (;;) {
    Offer offer = offerTo(ev, to);
    if (offer.taken) return std::move(offer.failure);
    if (std::chrono::steady_clock::now() >= deadline)
      return PortFailure{ErrorCode::SendFailed, sentences::messageRefused(device_, -EAGAIN)};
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
