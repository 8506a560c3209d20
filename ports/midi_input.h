#pragma once

#include <QSocketNotifier>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/input_handoff.h"
#include "ports/midi_backend.h"
#include "ports/port_base.h"
#include "midi/midi_stream_parser.h"
#include "ports/port_codes.h"

namespace PortkitLib {

//! A MIDI input port. Received messages wait in a queue, oldest first; `Message` is raised on the UI
//! thread when some wait. Bytes arrive on the MIDI system's thread: they are copied into a
//! preallocated hand-off without a lock or an allocation and parsed into whole messages on the UI
//! thread, so nothing is reordered or duplicated between the two threads; what the hand-off
//! cannot hold is counted and reported (InputLost), never dropped silently. Where the backend
//! stamps what arrives with its own clock (JACK), each message keeps the time its last byte
//! arrived at, and Dequeue notes it for the output that forwards the message (ArrivalRelay).
//! All members are for the UI thread. `Error` is always raised from the event loop, never from
//! inside a member call, so a handler never re-enters the caller.
//!
//! Close empties the queue, and so does Open of an open port, which closes it first: what the
//! device sent and the program has not yet taken belongs to the set-up being closed, and never
//! reaches an output chosen after it (a Note On from the old keyboard would sound on the new synth
//! with no Note Off to follow). A device that goes away closes the port too, but what it sent
//! before stays queued, a later Open included, until it is taken or a Close empties the queue: its
//! last messages (a Note Off, say) still reach an output.
//!
//! Close keeps the device connection, paused, until the event loop runs again: an Open of the
//! same device before that (the device dialog closes and reopens the port in one go) takes it
//! back, so the MIDI system keeps our port's name, number and connections, and what others
//! connected to the program's virtual input stays connected. What arrived while it was paused
//! belongs to the closed set-up too: it is dropped, never queued. Any other Open, or the event
//! loop, closes the kept connection. A device that went away is not kept.
class MIDIInput : public PortBase, private InputSink {
  Q_OBJECT

 public:
  explicit MIDIInput(MidiBackend& backend, QObject* parent = nullptr);
  ~MIDIInput() override;

  void setPortCommand(PortCommand command);
  //! Name of the device at DeviceIndex; the program's virtual input is the last device.
  std::string DeviceName();

  //! Messages waiting, including the one that Status/Data1/Data2/SysExData describe. While a
  //! backlog builds up, only the first few thousand are counted: the rest waits compactly in the
  //! hand-off and is read in as the queue empties.
  int QueuedCount();
  //! The oldest queued message; all zero (and SysExData empty) when the queue is empty.
  std::int16_t Status();
  std::int16_t Data1();
  std::int16_t Data2();
  //! The oldest queued message whole, from F0 to F7, when it is a SysEx; empty otherwise.
  const std::string& SysExData();
  //! Identifies the oldest queued message (never reused); 0 when the queue is empty. Lets a
  //! handler that yielded between reading and dequeueing see whether a nested run took it.
  std::uint64_t messageId();

  //! Raises Message again from the event loop if messages are still queued then: for a handler
  //! that stops before the queue is empty and hands the rest to a later run.
  void requestMessage();

  //! Messages whose status byte is filtered are not queued.
  void setStatusFilter(int statusByte, bool filtered);
  void setSetupFlag(bool flag) { setupFlag_ = flag; }
  bool SetupFlag() const { return setupFlag_; }

 signals:
  void Message();

 private:
  struct QueuedMessage {
    std::uint64_t id;
    std::string bytes;
    std::optional<ArrivalTime> arrival;  //!< when its last byte arrived, if the backend said
  };

  // InputSink: the MIDI system's thread (one at a time); never allocates, locks or blocks.
  void receiveBytes(const unsigned char* data, std::size_t size) override;
  void receiveBytesAt(const unsigned char* data, std::size_t size, ArrivalTime arrival) override;
  void receiveError(const PortFailure& failure) override;
  void receiveCountedError(const CountedFailure& failure, std::uint64_t times) override;

  std::vector<std::string> listDevices() override;
  bool connectionAlive() override;
  void closePort() override { close(Queued::Keep); }

  enum class Queued { Keep, Drop };
  void open();
  //! Drop: a Close, which keeps the connection for an Open of the same device; Keep: the device
  //! went away.
  void close(Queued queued);
  //! Closes the connection a Close kept, if any.
  void releaseClosed();
  void dequeue();
  //! Reads what the MIDI system handed over into the queue: all of it, or only until the queue
  //! holds kReadAhead messages, so a backlog stays in the hand-off's compact form.
  enum class Take { All, ReadAhead };
  void takeInbox(Take amount = Take::ReadAhead);
  //! Reports the failures and losses the MIDI system's thread handed over.
  void reportWhatWentWrong();
  void onWake();
  void onInboxReady();
  void enqueue(std::string&& message);
  const QueuedMessage* front();

  std::unique_ptr<InputConnection> connection_;
  DeviceRef openDevice_;  //!< what connection_ is connected to
  //! Paused by a Close since the event loop last ran: an Open of the same device takes it back.
  std::unique_ptr<InputConnection> closed_;
  DeviceRef closedDevice_;
  bool setupFlag_ = false;
  bool stoppedSinceOpen_ = false;
  std::array<bool, 256> statusFilter_{};

  midi::MidiStreamParser parser_;
  std::optional<ArrivalTime> feeding_;  //!< arrival time of the bytes the parser is being fed
  std::deque<QueuedMessage> queue_;
  std::uint64_t nextId_ = 1;

  InputHandOff handOff_;  //!< shared with the MIDI system's thread
  QSocketNotifier wakeNotifier_;
};

}  // namespace PortkitLib
