#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backends/jack/missed_cycles.h"
#include "ports/midi_backend.h"
#include "ports/spsc_byte_ring.h"
#include "ports/thread_role.h"
#include "ports/wake_signal.h"

namespace PortkitLib::jack {

//! Ports of one direction the client can hold at once.
inline constexpr std::size_t kMaxPortsPerDirection = 8;

//! What each message in an output ring sits behind (host order).
struct OutputEntryHeader {
  std::uint32_t size = 0;
  //! A message forwarded from one of our inputs keeps its place in time: it leaves one period
  //! after the frame it arrived at, at the same frame of its period. Any other goes out at once.
  bool keepsTime = false;
  jack_nframes_t arrivalFrame = 0;
};

//! An input port as the process thread sees it. JackSession fills sink, lost and fromCycle,
//! then publishes port; it clears port and waits for the cycle (ProcessShared::waitUntilUnused)
//! before the slot may serve another port.
struct InputSlot {
  std::atomic<jack_port_t*> port{nullptr};
  InputSink* sink = nullptr;
  const PortFailure* lost = nullptr;  //!< made beforehand: reporting builds nothing
  //! The first cycle (ProcessShared::cyclesBegun) whose input goes to the sink: one that began
  //! before the port was published brought what arrived before.
  std::atomic<std::uint64_t> fromCycle{0};
};

//! An output port as the process thread sees it; published like InputSlot.
struct OutputSlot {
  std::atomic<jack_port_t*> port{nullptr};
  SpscByteRing* ring = nullptr;  //!< whole messages behind an OutputEntryHeader, written by the output thread
};

//! Everything the process callback touches: preallocated when the client opens, read lock-free.
struct ProcessShared {
  ProcessShared(jack_client_t* client, std::size_t portBufferBytes);

  //! The arrival time of input at this frame, as the ports carry it: the frame, and above it a
  //! tag of this client, so that a time read by another client (a server that went away, taking
  //! its clock with it) is never taken for one of ours.
  ArrivalTime arrivalTime(jack_nframes_t frame) const { return std::uint64_t{arrivalTag} << 32 | frame; }
  //! The frame of an arrival time this client stamped; nullopt for any other.
  std::optional<jack_nframes_t> arrivalFrame(ArrivalTime arrival) const {
    if (arrival >> 32 != arrivalTag) return std::nullopt;
    return static_cast<jack_nframes_t>(arrival);
  }

  //! Any thread but the process thread: returns once no process cycle that may have seen a slot
  //! cleared before this call is still running. Unbounded on purpose: a cycle still running may
  //! write into the slot's sink, and the callback never blocks, so it ends within its own run.
  void waitUntilUnused() const;

  jack_client_t* client;
  std::uint32_t arrivalTag;
  std::array<InputSlot, kMaxPortsPerDirection> inputs;
  std::array<OutputSlot, kMaxPortsPerDirection> outputs;
  //! Events of one input port at one frame, gathered into one delivery. Process thread only.
  std::unique_ptr<unsigned char[]> staging;
  std::size_t stagingSize;
  std::atomic<bool> inCycle{false};
  //! Cycles begun so far, this one included: counted before a cycle reads any slot.
  std::atomic<std::uint64_t> cyclesBegun{0};
  std::atomic<std::uint64_t> cycles{0};
  //! Raised at the end of every cycle, so that other threads wait for what a cycle does without
  //! polling. JackSession raises it too when the server shuts down or the graph changes.
  mutable WakeSignal progress;
  //! Taken at the start of every cycle: a wait for the cycle must not run there.
  ThreadRole processThread{"JACK's process thread"};
  //! Largest event an empty output port buffer takes; 0 until a cycle has run with an output.
  std::atomic<std::size_t> maxEventSize{0};
  //! Forwarded messages that reached the process thread after their turn, or found no room in it,
  //! and went out later than one period after they arrived.
  std::atomic<std::uint64_t> missedTurns{0};
  //! Cycles of the server this client missed, gathered into runs. Process thread only.
  MissedCycles missedCycles;
};

//! JACK's process callback (arg: ProcessShared). Runs on JACK's real-time thread: it never
//! allocates, locks or blocks. Input events go to their sink stamped with the frame they arrived
//! at, one delivery per port and frame; at the end of a run of cycles the client missed (what was
//! sent to it then is gone), every input is told how many. Output messages move from their ring
//! into the port buffer in order while it has room: a forwarded one in the cycle and at the frame
//! of its turn (or at once when that has passed), any other at once; the rest waits for a later
//! cycle.
int process(jack_nframes_t frames, void* arg);

}  // namespace PortkitLib::jack
