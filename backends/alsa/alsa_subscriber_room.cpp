/*
 * Each look lists the port's subscribers afresh, drops what it kept for those that left, then
 * folds the rest into two minima: FIFO cells for programs, buffer bytes for hardware ports. A
 * minimum that no receiver supplied stays nullopt. Kernel receivers are remembered between looks.
 */
#include "backends/alsa/alsa_subscriber_room.h"

#include <algorithm>
#include <climits>

namespace PortkitLib::alsa {

namespace {

bool operator==(const snd_seq_addr_t& a, const snd_seq_addr_t& b) { return a.client == b.client && a.port == b.port; }

void keepFewest(std::optional<int>& fewest, int room) { fewest = std::min(fewest.value_or(room), room); }

}  // namespace

std::optional<AlsaSubscriberRoom::Room> AlsaSubscriberRoom::look(std::uint64_t sentBytes, bool mayWait) {
  seq_->subscribersOf(port_, subscribers_);
  // A device plugged in again may get the address of one that went: nothing of it is kept.
  std::erase_if(known_, [&](const KernelReceiver& k) {
    return std::none_of(subscribers_.begin(), subscribers_.end(), [&](const auto& s) { return s.address == k.address; });
  });
  const auto now = CableRateModel::Clock::now();
  Room room;
  for (const auto& s : subscribers_) {
    if (s.room) {
      keepFewest(room.cells, *s.room);
      continue;
    }
    // Good for this pass only: a later kernelReceiver() may grow known_ and move its elements.
    KernelReceiver* k = mayWait ? &kernelReceiver(s.address) : knownReceiver(s.address);
    // With mayWait this never returns, which look(sentBytes) relies on when it dereferences the
    // result.
    if (!k || (k->rawMidi && !mayWait)) return std::nullopt;
    if (k->rawMidi)
      keepFewest(room.bytes, static_cast<int>(std::min<std::size_t>(k->rawMidi->freeBytes(sentBytes, now), INT_MAX)));
  }
  return room;
}

AlsaSubscriberRoom::KernelReceiver* AlsaSubscriberRoom::knownReceiver(const snd_seq_addr_t& address) {
  const auto found = std::find_if(known_.begin(), known_.end(), [&](const auto& k) { return k.address == address; });
  return found != known_.end() ? &*found : nullptr;
}

AlsaSubscriberRoom::KernelReceiver& AlsaSubscriberRoom::kernelReceiver(const snd_seq_addr_t& address) {
  if (KernelReceiver* known = knownReceiver(address)) return *known;
  KernelReceiver k{address, nullptr};
  // A port without such a buffer is kept too, with null, so lookWithoutWaiting() can pass over it.
  if (const auto substream = seq_->rawMidiOutputOf(address)) k.rawMidi = std::make_unique<RawMidiOutputRoom>(*substream);
  return known_.emplace_back(std::move(k));
}

}  // namespace PortkitLib::alsa
