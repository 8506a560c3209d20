#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/arrival_relay.h"
#include "ports/port_failure.h"
#include "ports/wake_signal.h"

namespace PortkitLib {

//! Where a backend delivers what an open input receives. The calls may come on any thread
//! (an ALSA reader thread, JACK's real-time one), one thread at a time for a given input:
//! implementations copy and return, never block.
class InputSink {
 public:
  virtual ~InputSink() = default;
  //! Raw MIDI bytes in arrival order: whole messages, several at once, or a piece of a long SysEx.
  virtual void receiveBytes(const unsigned char* data, std::size_t size) = 0;
  //! The same, from a backend that knows when they arrived on its own clock: all at `arrival`.
  virtual void receiveBytesAt(const unsigned char* data, std::size_t size, [[maybe_unused]] ArrivalTime arrival) {
    receiveBytes(data, size);
  }
  //! A failure the backend noticed on its own thread. Unlike the bytes, it may also come from a
  //! second thread of the backend, at the same time as the first's calls. On JACK's real-time
  //! thread the failure is one the backend made beforehand: nothing is built there.
  virtual void receiveError(const PortFailure& failure) = 0;
  //! The same for a failure that happened `times` times, from a thread that builds nothing: the
  //! sentence is made from the count on the thread that reports it. Each kind of counted failure
  //! is one object the backend made beforehand.
  virtual void receiveCountedError(const CountedFailure& failure, std::uint64_t times) = 0;
};

//! An open input. Destroying it closes the device; after that the sink is never called again.
class InputConnection {
 public:
  virtual ~InputConnection() = default;
  //! False once the device has gone away or the MIDI system stopped answering. UI thread.
  //! The backend's deviceChanges() tells when to ask again.
  virtual bool isAlive() = 0;
  //! Stops handing what arrives to the sink, and keeps the rest: our port with its name, number
  //! and connections, and the device's connection to it. What arrives meanwhile is dropped. When
  //! this returns the sink is not being called. UI thread.
  virtual void pause() = 0;
  //! Hands what arrives from now on to the sink again; nothing that arrived while paused ever
  //! reaches it. False when the MIDI system cannot make sure of that: the connection then stays
  //! paused, of no more use. UI thread.
  virtual bool resume() = 0;
};

//! What OutputConnection::trySendNow() did with a message.
struct SentNow {
  //! False: the message needs a wait for the receiver's room, and send() (or sendForwarded()) of
  //! the same message finishes it: nothing of it has gone out, or what has is not sent again.
  bool done = false;
  //! When done: why it was not sent, as send() would say.
  MaybeFailure failure;
};

//! An open output, used by two threads: the port's output thread sends through it and finally
//! destroys it, while the UI thread may ask isAlive() at any time until then, and sends through
//! it itself (trySendNow()) while the output thread is idle. The backend's own calls (listing,
//! opening other connections) go on on the UI thread meanwhile, so whatever a connection shares
//! with them is guarded.
class OutputConnection {
 public:
  //! Closes the device, after finish() where the output thread has called it. On the thread that
  //! holds the connection last: the output thread.
  virtual ~OutputConnection() = default;
  //! Transmits one complete MIDI message, waiting (within a bound) for the receiver's room.
  //! Output thread, one call at a time (trySendNow() included).
  virtual MaybeFailure send(const unsigned char* data, std::size_t size) = 0;
  //! The same for a message that arrived at an input of this MIDI system at `arrival`, as its
  //! InputSink was told. A connection that can keep the message's place in time sends it a
  //! constant delay after it arrived; by default it goes out at once, as with send().
  virtual MaybeFailure sendForwarded(const unsigned char* data, std::size_t size,
                                   [[maybe_unused]] ArrivalTime arrival) {
    return send(data, size);
  }
  //! Sends a message that needs no wait for the receiver's room, as send() or (with an arrival)
  //! sendForwarded() would, and returns at once; one that does need a wait is left to them
  //! (done = false). Called on the UI thread, which must never wait for a device, and never while
  //! another call of these runs. By default every message is left to send().
  virtual SentNow trySendNow([[maybe_unused]] const unsigned char* data, [[maybe_unused]] std::size_t size,
                             [[maybe_unused]] std::optional<ArrivalTime> arrival) {
    return {};
  }
  //! Waits, within a bound, until what was sent has left where the MIDI system can tell, and says
  //! so when some of it never will. Output thread, once, just before the connection is destroyed.
  virtual MaybeFailure finish() { return {}; }
  //! False once the device has gone away or the MIDI system stopped answering. UI thread, also
  //! while send() runs. The backend's deviceChanges() tells when to ask again.
  virtual bool isAlive() = 0;
};

//! A device to open: a named device of the MIDI system, or the program's own virtual port.
struct DeviceRef {
  bool isVirtual = false;
  std::string name;  // as listed; for the virtual port its name

  bool operator==(const DeviceRef&) const = default;
};

//! The MIDI system under the port component. All calls on the UI thread. The connections it opens
//! may outlive it.
class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  //! Readable name of the MIDI system in use ("JACK", "ALSA", "in-memory", "none").
  virtual std::string systemName() const = 0;
  //! Why no MIDI system can be reached, for the user; empty when one is.
  virtual std::string unavailableReason() const { return {}; }
  //! Devices present now, in a stable order; the program's own ports are not listed.
  virtual std::vector<std::string> inputDeviceNames() = 0;
  virtual std::vector<std::string> outputDeviceNames() = 0;
  //! Names of the program's own virtual ports; nullopt only where no MIDI system is reached.
  virtual std::optional<std::string> virtualInputName() const = 0;
  virtual std::optional<std::string> virtualOutputName() const = 0;
  //! Opens a device, or says why it cannot (ErrorCode::Notice: the port reports it).
  virtual OrFailure<std::unique_ptr<InputConnection>> openInput(const DeviceRef& device, InputSink& sink) = 0;
  virtual OrFailure<std::unique_ptr<OutputConnection>> openOutput(const DeviceRef& device) = 0;

  //! Raised whenever an open device may have gone away or the MIDI system may have stopped
  //! answering. Shared, because the connections a backend opened may outlive it.
  const std::shared_ptr<WakeSignal>& deviceChanges() const { return deviceChanges_; }
  //! Carries arrival times from the inputs to the outputs opened on this backend.
  ArrivalRelay& arrivalRelay() { return arrivalRelay_; }

 private:
  std::shared_ptr<WakeSignal> deviceChanges_ = std::make_shared<WakeSignal>();
  ArrivalRelay arrivalRelay_;
};

}  // namespace PortkitLib
