// Everything here runs on JACK's real-time process thread, except ProcessShared's constructor and
// waitUntilUnused (the threads that open and close ports).

#include "backends/jack/jack_process.h"

#include <jack/midiport.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "backends/jack/realtime_section.h"
#include "ports/port_codes.h"

namespace PortkitLib::jack {

ProcessShared::ProcessShared(std::size_t portBufferBytes)
    : staging(std::make_unique<unsigned char[]>(portBufferBytes)), stagingSize(portBufferBytes) {}

void ProcessShared::waitUntilUnused() const {
  // The slot was cleared (seq_cst) before this; a cycle sets inCycle (seq_cst) before it reads
  // any slot. So either that cycle sees the slot cleared, or this sees it running and waits for
  // it to end.
  const std::uint64_t seen = cycles.load(std::memory_order_seq_cst);
  while (inCycle.load(std::memory_order_seq_cst) && cycles.load(std::memory_order_seq_cst) == seen)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

namespace {

void moveInput(ProcessShared& shared, InputSlot& slot, jack_port_t* port, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(port, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  std::size_t gathered = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    if (gathered + event.size > shared.stagingSize) {  // cannot happen with one port buffer; stay safe
      slot.sink->receiveBytes(shared.staging.get(), gathered);
      gathered = 0;
    }
    if (event.size > shared.stagingSize) {
      slot.sink->receiveBytes(event.buffer, event.size);
      continue;
    }
    std::memcpy(shared.staging.get() + gathered, event.buffer, event.size);
    gathered += event.size;
  }
  if (gathered > 0) slot.sink->receiveBytes(shared.staging.get(), gathered);
  if (jack_midi_get_lost_event_count(buffer) > 0) slot.sink->receiveError(static_cast<int>(ErrorCode::InputLost), *slot.lostText);
}

void moveOutput(ProcessShared& shared, OutputSlot& slot, jack_port_t* port, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  if (shared.maxEventSize.load(std::memory_order_relaxed) == 0)
    shared.maxEventSize.store(jack_midi_max_event_size(buffer), std::memory_order_release);
  SpscByteRing& ring = *slot.ring;
  std::size_t available = ring.readSpace();
  while (available >= kOutputLengthBytes) {
    std::uint32_t length = 0;
    ring.peek(&length, kOutputLengthBytes);
    if (jack_midi_max_event_size(buffer) < length) break;  // full: the rest goes next cycle
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, length);
    if (!event) break;
    ring.peek(event, length, kOutputLengthBytes);
    ring.advance(kOutputLengthBytes + length);
    available -= kOutputLengthBytes + length;
  }
}

}  // namespace

int process(jack_nframes_t frames, void* arg) {
  RealTimeSection realTime;
  auto& shared = *static_cast<ProcessShared*>(arg);
  shared.inCycle.store(true, std::memory_order_seq_cst);
  for (InputSlot& slot : shared.inputs)
    if (jack_port_t* port = slot.port.load(std::memory_order_seq_cst)) moveInput(shared, slot, port, frames);
  for (OutputSlot& slot : shared.outputs)
    if (jack_port_t* port = slot.port.load(std::memory_order_seq_cst)) moveOutput(shared, slot, port, frames);
  shared.cycles.fetch_add(1, std::memory_order_seq_cst);
  shared.inCycle.store(false, std::memory_order_seq_cst);
  return 0;
}

}  // namespace PortkitLib::jack
