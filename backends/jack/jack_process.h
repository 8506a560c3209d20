#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/midi_backend.h"
#include "ports/spsc_byte_ring.h"

namespace PortkitLib::jack {

//! Ports of one direction the client can hold at once.
inline constexpr std::size_t kMaxPortsPerDirection = 8;
//! Each message in an output ring sits behind its length in this many bytes (host order).
inline constexpr std::size_t kOutputLengthBytes = 4;

//! An input port as the process thread sees it. JackSession fills sink and lostText, then
//! publishes port; it clears port and waits for the cycle (ProcessShared::waitUntilUnused)
//! before the slot may serve another port.
struct InputSlot {
  std::atomic<jack_port_t*> port{nullptr};
  InputSink* sink = nullptr;
  const std::string* lostText = nullptr;  //!< preallocated: reporting allocates nothing
};

//! An output port as the process thread sees it; published like InputSlot.
struct OutputSlot {
  std::atomic<jack_port_t*> port{nullptr};
  SpscByteRing* ring = nullptr;  //!< whole messages behind their length, written by the output thread
};

//! Everything the process callback touches: preallocated when the client opens, read lock-free.
struct ProcessShared {
  explicit ProcessShared(std::size_t portBufferBytes);

  //! Any thread but the process thread: returns once no process cycle that may have seen a slot
  //! cleared before this call is still running.
  void waitUntilUnused() const;

  std::array<InputSlot, kMaxPortsPerDirection> inputs;
  std::array<OutputSlot, kMaxPortsPerDirection> outputs;
  //! Events of one input port in one cycle, gathered into one delivery. Process thread only.
  std::unique_ptr<unsigned char[]> staging;
  std::size_t stagingSize;
  std::atomic<bool> inCycle{false};
  std::atomic<std::uint64_t> cycles{0};
  //! Largest event an empty output port buffer takes; 0 until a cycle has run with an output.
  std::atomic<std::size_t> maxEventSize{0};
};

//! JACK's process callback (arg: ProcessShared). Runs on JACK's real-time thread: it never
//! allocates, locks or blocks. Input events go to their sink in one delivery per port and cycle;
//! output messages move from their ring into the port buffer while it has room, in order; the
//! rest waits for the next cycle.
int process(jack_nframes_t frames, void* arg);

}  // namespace PortkitLib::jack
