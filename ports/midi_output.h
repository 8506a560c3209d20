#pragma once

#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/midi_backend.h"
#include "ports/output_sender.h"
#include "ports/port_base.h"
#include "ports/port_codes.h"
#include "ports/wake_signal.h"

namespace PortkitLib {

//! A MIDI output port. Device −1 is the program's own virtual output; where no MIDI system is
//! reached it is named "No MIDI system found" and does not open. All members are for the UI thread; `Error` is raised from the event loop, never
//! from inside a member call.
//!
//! Send checks the message and sends it at once where the receiver has room, or hands it to the
//! port's output thread (OutputSender), which waits for that room: the UI thread never waits for
//! a device. Messages go out in the order
//! they were sent, each once; what cannot go out is reported, never dropped unseen. A message that
//! forwards the one the input just gave up (ArrivalRelay) goes with its arrival time, so that a
//! backend that can (JACK) sends it a constant delay after it arrived, in its place in time.
//!
//! Close and Open with messages still queued:
//! - Close: what was sent before still goes out, in order, on the output thread; then that
//!   thread closes the device. A receiver that takes nothing within the MIDI system's stall bound
//!   ends this: the rest is dropped and reported once. So is what the MIDI system was given and
//!   had not passed on when the connection closed (a JACK server whose cycles stopped).
//! - Open of the same device before the event loop runs again (the device dialog closes and
//!   reopens the port in one go) keeps that connection, queue and all: nothing is reordered, and
//!   the MIDI system keeps our port's name and connections.
//! - Any other Open makes a new connection, whose messages wait until the older ones have gone
//!   out and the older connection is closed, so they never overtake or interleave with them;
//!   for at most OutputSender::kFollowWait: then what the older one still holds is dropped and
//!   reported, and the new one starts once the older one's message under way has had its outcome.
//! - A vanished device or a failed MIDI system closes the port at once: what was queued for it
//!   is dropped, as the device can no longer take it; the report says the port was closed.
//! - Destroying the port (the program's end) waits up to kEndWait for what is queued to go out;
//!   what a stuck receiver has not taken by then is dropped and counted on standard error.
class MIDIOutput : public PortBase {
  Q_OBJECT

 public:
  static constexpr std::int16_t kVirtualDevice = -1;
  static constexpr auto kEndWait = std::chrono::seconds(2);

  explicit MIDIOutput(MidiBackend& backend, QObject* parent = nullptr);
  ~MIDIOutput() override;

  void setPortCommand(PortCommand command);
  std::string DeviceName();

  void setStatus(std::int16_t status) { status_ = status; }
  void setData1(std::int16_t data1) { data1_ = data1; }
  void setData2(std::int16_t data2) { data2_ = data2; }
  void setSysExData(const std::string& data) { sysExData_ = data; }

 private:
  using Retire = OutputSender::Retire;

  std::vector<std::string> listDevices() override;
  bool connectionAlive() override;
  void closePort() override { close(Retire::Drop); }

  void open();
  void close(Retire how = Retire::Drain);
  void send();
  void transmit(const unsigned char* data, std::size_t size);
  void retire(std::unique_ptr<OutputSender> sender, Retire how);
  void retireClosed();
  void onWake();

  //! Raised by the senders when they have something to report. Shared: a sender left to end on its
  //! own may outlive the port.
  std::shared_ptr<WakeSignal> wakeup_ = std::make_shared<WakeSignal>();
  int wakeFd_;  //!< the UI thread's listener of wakeup_
  QSocketNotifier wakeNotifier_;
  //! The open connection's sender.
  std::unique_ptr<OutputSender> sender_;
  //! Closed since the event loop last ran: an Open of the same device takes it back.
  std::unique_ptr<OutputSender> closed_;
  //! Retired senders, oldest first, until they finish: they may still send and report.
  std::vector<std::unique_ptr<OutputSender>> retiring_;
  std::int16_t status_ = 0;
  std::int16_t data1_ = 0;
  std::int16_t data2_ = 0;
  std::string sysExData_;
};

}  // namespace PortkitLib
