// Everything here runs on JACK's real-time process thread, except ProcessShared's constructor and
// waitUntilUnused (the threads that open and close ports).

#include "backends/jack/jack_process.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "backends/jack/jack_sentences.h"
#include "backends/jack/realtime_section.h"

namespace PortkitLib::jack {

namespace {
std::atomic<std::uint32_t> lastArrivalTag{0};

// Missed cycles less than kMissRunQuietSeconds apart on the server's clock make one run, reported
// once that long has passed without a miss; a run that goes on is reported once it has lasted
// kLongestMissRunSeconds. One report per stall, and one every few seconds at worst.
constexpr jack_nframes_t kMissRunQuietSeconds = 2;
constexpr jack_nframes_t kLongestMissRunSeconds = 10;

constexpr CountedFailure kMissedCycles{ErrorCode::InputOverrun, &sentences::missedCycles};
}  // namespace

ProcessShared::ProcessShared(jack_client_t* client, std::size_t portBufferBytes)
    : client(client),
      arrivalTag(++lastArrivalTag),
      staging(std::make_unique<unsigned char[]>(portBufferBytes)),
      stagingSize(portBufferBytes),
      missedCycles(kMissRunQuietSeconds * jack_get_sample_rate(client),
                   kLongestMissRunSeconds * jack_get_sample_rate(client)) {}

void ProcessShared::waitUntilUnused() const {
  processThread.checkNot("ProcessShared::waitUntilUnused");
  // The slot was cleared (seq_cst) before this; a cycle sets inCycle (seq_cst) before it reads
  // any slot. So either that cycle sees the slot cleared, or this sees it running and waits for
  // it to end.
  const std::uint64_t seen = cycles.load(std::memory_order_seq_cst);
  progress.waitFor(
      [&] { return !inCycle.load(std::memory_order_seq_cst) || cycles.load(std::memory_order_seq_cst) != seen; },
      std::chrono::steady_clock::time_point::max());
}

namespace {

void moveInput(ProcessShared& shared, InputSlot& slot, jack_port_t* port, jack_nframes_t frames,
               jack_nframes_t cycleStart) {
  void* buffer = jack_port_get_buffer(port, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  // Events of one frame go to the sink together, stamped with that frame.
  std::size_t gathered = 0;
  jack_nframes_t gatheredAt = 0;
  auto deliver = [&] {
    if (gathered > 0)
      slot.sink->receiveBytesAt(shared.staging.get(), gathered, shared.arrivalTime(cycleStart + gatheredAt));
    gathered = 0;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    // The second cannot happen with one port buffer; stay safe.
    if (event.time != gatheredAt || gathered + event.size > shared.stagingSize) deliver();
    gatheredAt = event.time;
    if (event.size > shared.stagingSize) {
      slot.sink->receiveBytesAt(event.buffer, event.size, shared.arrivalTime(cycleStart + event.time));
      continue;
    }
    std::memcpy(shared.staging.get() + gathered, event.buffer, event.size);
    gathered += event.size;
  }
  deliver();
  if (jack_midi_get_lost_event_count(buffer) > 0) slot.sink->receiveError(*slot.lost);
}

void moveOutput(ProcessShared& shared, OutputSlot& slot, jack_port_t* port, jack_nframes_t frames,
                jack_nframes_t cycleStart) {
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  if (shared.maxEventSize.load(std::memory_order_relaxed) == 0)
    shared.maxEventSize.store(jack_midi_max_event_size(buffer), std::memory_order_release);
  SpscByteRing& ring = *slot.ring;
  std::size_t available = ring.readSpace();
  jack_nframes_t earliest = 0;  // a port buffer takes its events in time order
  while (available >= sizeof(OutputEntryHeader)) {
    OutputEntryHeader entry;
    ring.peek(&entry, sizeof entry);
    jack_nframes_t frame = earliest;
    bool missedTurn = false;
    if (entry.keepsTime) {
      // Its turn: one period after it arrived. Frame times wrap; the difference does not.
      const auto due = static_cast<std::int32_t>(entry.arrivalFrame + frames - cycleStart);
      if (due >= static_cast<std::int32_t>(frames)) break;  // a later cycle's; what follows waits behind it
      missedTurn = due < 0;
      if (!missedTurn) frame = std::max(frame, static_cast<jack_nframes_t>(due));
    }
    if (jack_midi_max_event_size(buffer) < entry.size) break;  // full: the rest goes next cycle
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, frame, entry.size);
    if (!event) break;
    ring.peek(event, entry.size, sizeof entry);
    ring.advance(sizeof entry + entry.size);
    available -= sizeof entry + entry.size;
    earliest = frame;
    if (missedTurn) shared.missedTurns.fetch_add(1, std::memory_order_relaxed);
  }
}

// What other clients sent to our inputs in the cycles we missed is gone: each input is told.
// An input attached in this cycle takes nothing of it (fromCycle), and so no word of it either.
void reportMissedCycles(ProcessShared& shared, std::uint64_t cycle, std::uint64_t missed) {
  for (InputSlot& slot : shared.inputs)
    if (slot.port.load(std::memory_order_seq_cst) && cycle >= slot.fromCycle.load(std::memory_order_seq_cst))
      slot.sink->receiveCountedError(kMissedCycles, missed);
}

}  // namespace

int process(jack_nframes_t frames, void* arg) {
  RealTimeSection realTime;
  auto& shared = *static_cast<ProcessShared*>(arg);
  shared.processThread.take();
  shared.inCycle.store(true, std::memory_order_seq_cst);
  const std::uint64_t cycle = shared.cyclesBegun.fetch_add(1, std::memory_order_seq_cst) + 1;
  const jack_nframes_t cycleStart = jack_last_frame_time(shared.client);
  if (const std::uint64_t missed = shared.missedCycles.cycle(cycleStart, frames))
    reportMissedCycles(shared, cycle, missed);
  for (InputSlot& slot : shared.inputs) {
    jack_port_t* port = slot.port.load(std::memory_order_seq_cst);
    if (port && cycle >= slot.fromCycle.load(std::memory_order_seq_cst))
      moveInput(shared, slot, port, frames, cycleStart);
  }
  for (OutputSlot& slot : shared.outputs)
    if (jack_port_t* port = slot.port.load(std::memory_order_seq_cst))
      moveOutput(shared, slot, port, frames, cycleStart);
  shared.cycles.fetch_add(1, std::memory_order_seq_cst);
  shared.inCycle.store(false, std::memory_order_seq_cst);
  shared.progress.notify();
  return 0;
}

}  // namespace PortkitLib::jack
