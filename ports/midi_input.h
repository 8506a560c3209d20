#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/midi_backend.h"
#include "ports/port_base.h"
#include "midi/midi_stream_parser.h"
#include "ports/port_codes.h"

namespace PortkitLib {

//! A MIDI input port. Received messages wait in a queue, oldest first; `Message` is raised on the UI
//! thread when some wait. Bytes arrive on the MIDI system's thread: they are copied into an inbox
//! under a short lock and parsed into whole messages on the UI thread, so nothing is ever dropped,
//! reordered or duplicated between the two threads.
//! All members are for the UI thread. `Error` is always raised from the event loop, never from
//! inside a member call, so a handler never re-enters the caller.
class MIDIInput : public PortBase, private InputSink {
  Q_OBJECT

 public:
  explicit MIDIInput(MidiBackend& backend, QObject* parent = nullptr);
  ~MIDIInput() override;

  void setPortCommand(PortCommand command);
  //! Name of the device at DeviceIndex; the program's virtual input is the last device.
  std::string DeviceName();

  //! Messages waiting, including the one that Status/Data1/Data2/SysExData describe.
  int QueuedCount();
  //! The oldest queued message; all zero (and SysExData empty) when the queue is empty.
  std::int16_t Status();
  std::int16_t Data1();
  std::int16_t Data2();
  //! The oldest queued message whole, from F0 to F7, when it is a SysEx; empty otherwise.
  const std::string& SysExData();
  //! Identifies the oldest queued message (never reused); 0 when the queue is empty. Lets a
  //! handler that yielded between reading and dequeueing see whether a nested run took it.
  std::uint64_t MessageId();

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
  };

  // InputSink: any thread.
  void receiveBytes(const unsigned char* data, std::size_t size) override;
  void receiveError(int code, const std::string& message) override;

  std::vector<std::string> listDevices() override;
  bool connectionAlive() override;
  void closePort() override { close(); }

  void open();
  void close();
  void dequeue();
  void postInboxCheck();
  void takeInbox();
  void onInboxReady();
  void enqueue(std::string&& message);
  const QueuedMessage* front();

  std::unique_ptr<InputConnection> connection_;
  bool setupFlag_ = false;
  std::array<bool, 256> statusFilter_{};

  midi::MidiStreamParser parser_;
  std::deque<QueuedMessage> queue_;
  std::uint64_t nextId_ = 1;

  // Shared with the MIDI system's thread.
  std::mutex inboxMutex_;
  std::vector<std::string> inboxBytes_;
  std::vector<std::pair<int, std::string>> inboxErrors_;
  std::atomic<bool> inboxPending_{false};
};

}  // namespace PortkitLib
