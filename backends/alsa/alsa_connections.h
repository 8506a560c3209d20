#pragma once

#include "backends/alsa/alsa_sequencer.h"
#include "backends/alsa/alsa_subscriber_room.h"
#include "backends/alsa/rawmidi_input_watch.h"
#include "ports/midi_backend.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PortkitLib {

//! Where a connection is attached: the program's virtual port (others connect to it), or a
//! device at a sequencer address that our port is subscribed to.
struct AlsaEndpoint {
  bool isVirtual = false;
  std::string name;  // as shown to the user
  int client = -1;
  int port = -1;
};

//! An open input: a writable port of ours, routed to the sink by the reader thread and, for a
//! device, subscribed from it; for a hardware keyboard, also watched for input the kernel lost
//! (RawMidiInputWatch). UI thread.
class AlsaInput final : public InputConnection {
 public:
  static OrFailure<std::unique_ptr<InputConnection>> open(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at,
                                                          const std::string& portName, InputSink& sink);
  ~AlsaInput() override;

  bool isAlive() override;

 private:
  AlsaInput(std::shared_ptr<AlsaSequencer> seq, bool isVirtual) : seq_(std::move(seq)), virtual_(isVirtual) {}

  std::shared_ptr<AlsaSequencer> seq_;
  bool virtual_;
  int port_ = -1;
  int watch_ = -1;
  bool routed_ = false;
  //! For a hardware keyboard: what the kernel lost of it before anything could read it.
  std::unique_ptr<RawMidiInputWatch> lostInKernel_;
};

//! An open output: a readable port of ours that events go out of to its subscribers (for a
//! device, our subscription to it), addressed to each in turn so that a refusal names one of them.
//! A send waits, within a bound, until every subscriber has room for the event by its own buffer
//! (see AlsaSubscriberRoom): a client's input FIFO, the raw MIDI output buffer behind a hardware
//! port. SysEx goes out in pieces that fit. A receiver that takes nothing within the bound makes
//! the send fail with SendFailed. A kernel client that passes events on and refuses one for a
//! receiver of its own is not asked again (the others have it); the send then fails with
//! SendFailed too, once every receiver was offered the whole message. Our device going away makes
//! it fail with DeviceVanished. Opened on the UI thread; send()
//! and the destructor run on the port's output thread, while isAlive() (which reads only atomics)
//! may run on the UI thread.
class AlsaOutput final : public OutputConnection {
 public:
  static OrFailure<std::unique_ptr<OutputConnection>> open(std::shared_ptr<AlsaSequencer> seq,
                                                           const AlsaEndpoint& at, const std::string& portName);
  ~AlsaOutput() override;

  MaybeFailure send(const unsigned char* data, std::size_t size) override;
  bool isAlive() override;

  //! Bytes of a SysEx carried by one event, as the kernel's own MIDI drivers cut them.
  static constexpr std::size_t kSysExPiece = 256;

 private:
  AlsaOutput(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at) : seq_(std::move(seq)), at_(at) {}

  //! What an event takes at a receiver: cells of a client's input FIFO, bytes of a raw MIDI
  //! output buffer.
  struct Footprint {
    int cells;
    int bytes;
  };

  MaybeFailure sendSysEx(const unsigned char* data, std::size_t size);
  MaybeFailure deliver(snd_seq_event_t& ev, Footprint needs);
  MaybeFailure deliverTo(snd_seq_event_t& ev);
  bool stillSubscribed(const snd_seq_addr_t& to);
  MaybeFailure waitForRoom(Footprint needs);
  //! Waits until the reader thread learns of a change to our receivers (one connected or gone,
  //! the sequencer failed), or atMost has passed.
  void waitForNews(std::chrono::milliseconds atMost);
  MaybeFailure unusable() const;
  //! Our device went away (the port reports that itself while it is open).
  PortFailure vanished() const;

  std::shared_ptr<AlsaSequencer> seq_;
  AlsaEndpoint at_;
  int port_ = -1;
  int watch_ = -1;
  snd_midi_event_t* encoder_ = nullptr;
  //! Our port's subscribers as last looked up (kept to reuse its storage).
  std::vector<AlsaSequencer::Subscriber> subscribers_;
  std::unique_ptr<AlsaSubscriberRoom> room_;
  std::uint32_t subscriptionChangesSeen_ = 0;
  //! What may still be sent before the subscribers' room is looked at again.
  Footprint credit_{0, 0};
  //! MIDI bytes sent through our port so far.
  std::uint64_t sentBytes_ = 0;
  //! A receiver had no room for a whole stall limit; sends fail at once until it has.
  bool stalled_ = false;
  //! Set while a message is sent when a kernel client passing it on refused it for one of its
  //! own receivers; the send then reports it.
  MaybeFailure notReachedAll_;
};

}  // namespace PortkitLib
