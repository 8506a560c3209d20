#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backends/jack/jack_process.h"
#include "ports/wake_signal.h"

namespace PortkitLib::jack {

//! The program's one JACK client, active from open to close, and the ports it holds. JACK's own
//! callbacks keep it informed: server shutdown, and clients and ports coming and going. Shared by
//! the backend and every connection made on it (connections may outlive the backend).
//! Members are for the UI thread unless they say "any thread": an output sends, and finally
//! detaches and unregisters its port, on its own thread (libjack takes such calls from any
//! thread but the process thread). The callbacks only set atomics and raise deviceChanges and the
//! process cycle's progress signal.
class JackSession {
 public:
  //! Why not, when no server answers (none is started).
  //! deviceChanges is raised when the server shuts down and when a client or port goes away.
  static OrFailure<std::shared_ptr<JackSession>> open(const std::string& clientName,
                                                      std::shared_ptr<WakeSignal> deviceChanges);
  ~JackSession();
  JackSession(const JackSession&) = delete;
  JackSession& operator=(const JackSession&) = delete;

  //! False for good once the server has shut down or dropped the client. Any thread.
  bool alive() const { return alive_.load(std::memory_order_acquire); }
  //! Grows whenever a client or port appears or goes; lets connections look again only then.
  //! Any thread.
  std::uint64_t graphChanges() const { return graphChanges_.load(std::memory_order_acquire); }

  //! Full names of other clients' MIDI ports with these flags, in the server's order.
  std::vector<std::string> otherPorts(unsigned long flags) const;
  bool portExists(const std::string& fullName) const;
  //! Registers a MIDI port under the first free one of base, "base 2", "base 3", ...
  jack_port_t* registerPort(const std::string& base, unsigned long flags);
  //! Any thread.
  void unregisterPort(jack_port_t* port);
  //! jack_connect, retried for a while when refused (the other client may not be active yet);
  //! true also when the two were connected already.
  bool connect(const std::string& source, const std::string& destination);

  //! Puts an input port in a free slot; false when all are taken. The sink gets what the port
  //! takes in from the next cycle on: nothing of a cycle already under way.
  bool attachInput(jack_port_t* port, InputSink& sink, const PortFailure& lost);
  void detachInput(jack_port_t* port);
  bool attachOutput(jack_port_t* port, SpscByteRing& ring);
  //! Any thread: returns once the process thread has let go of the port's slot, which is free
  //! for another port only from then on.
  void detachOutput(jack_port_t* port);

  //! Process cycles run so far. This and the three below: any thread.
  std::uint64_t cycles() const { return shared_.cycles.load(std::memory_order_acquire); }
  //! Bytes of one MIDI port buffer.
  std::size_t portBufferBytes() const { return portBufferBytes_; }
  //! Largest message an output port can carry; 0 until a cycle has run with an output port.
  std::size_t maxEventSize() const { return shared_.maxEventSize.load(std::memory_order_acquire); }
  //! The frame of an arrival time one of our inputs stamped; nullopt for any other.
  std::optional<jack_nframes_t> arrivalFrame(ArrivalTime arrival) const { return shared_.arrivalFrame(arrival); }
  //! Forwarded messages that went out later than their turn so far.
  std::uint64_t missedTurns() const { return shared_.missedTurns.load(std::memory_order_relaxed); }
  //! Returns once done() holds, asking again after each process cycle and graph change; false
  //! once the server is gone or after a generous bound (JACK's cycle not running): a few periods
  //! and two seconds, for a loaded machine.
  template <typename Done>
  bool waitFor(Done&& done) const;

 private:
  JackSession(jack_client_t* client, std::size_t portBufferBytes, std::shared_ptr<WakeSignal> deviceChanges);
  std::chrono::milliseconds patience() const;

  static void onShutdown(jack_status_t, const char*, void* self);
  static void onPortRegistration(jack_port_id_t, int, void* self);
  static void onClientRegistration(const char*, int, void* self);
  void noteGraphChange(bool appeared);

  template <typename Slot>
  Slot* takeFreeSlot(std::array<Slot, kMaxPortsPerDirection>& slots, std::array<bool, kMaxPortsPerDirection>& taken);
  template <typename Slot>
  void releaseSlot(jack_port_t* port, std::array<Slot, kMaxPortsPerDirection>& slots,
                   std::array<bool, kMaxPortsPerDirection>& taken);

  jack_client_t* client_;
  std::size_t portBufferBytes_;
  ProcessShared shared_;
  //! Which slots of shared_ belong to a port; a slot is taken back only after the process thread
  //! let go of it, so that a cycle still at work on the old port never meets the new one.
  std::mutex slotsMutex_;
  std::array<bool, kMaxPortsPerDirection> inputTaken_{};
  std::array<bool, kMaxPortsPerDirection> outputTaken_{};
  std::shared_ptr<WakeSignal> deviceChanges_;
  std::atomic<bool> alive_{true};
  std::atomic<std::uint64_t> graphChanges_{0};
};

template <typename Done>
bool JackSession::waitFor(Done&& done) const {
  shared_.processThread.checkNot("JackSession::waitFor");
  bool held = false;
  shared_.progress.waitFor([&] { return (held = done()) || !alive(); },
                           std::chrono::steady_clock::now() + patience());
  return held;
}

}  // namespace PortkitLib::jack
