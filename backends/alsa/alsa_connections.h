#pragma once

#include "backends/alsa/alsa_output_pacing.h"
#include "backends/alsa/alsa_sequencer.h"
#include "backends/alsa/rawmidi_input_watch.h"
#include "ports/midi_backend.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>
#include <string>

namespace PortkitLib::alsa {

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
//! (RawMidiInputWatch). Paused, the port stays with its subscriptions but is routed nowhere: the
//! reader drops its events, and resume() first reads back an echo (AlsaInputReader::sync()), so
//! that every event the port received until then is dropped too. UI thread.
class AlsaInput final : public InputConnection {
 public:
  static OrFailure<std::unique_ptr<InputConnection>> open(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at,
                                                          const std::string& portName, InputSink& sink);
  ~AlsaInput() override;

  bool isAlive() override;
  void pause() override;
  bool resume() override;

 private:
  AlsaInput(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at, InputSink& sink)
      : seq_(std::move(seq)), deviceName_(at.name), sink_(sink) {}
  //! Starts watching a hardware keyboard for what the kernel lost of it.
  void watchKernelLosses(bool justSubscribed);

  std::shared_ptr<AlsaSequencer> seq_;
  std::string deviceName_;
  InputSink& sink_;
  int port_ = -1;
  int watch_ = -1;
  bool routed_ = false;
  //! For a hardware keyboard: its raw MIDI input, and what the kernel lost of it before anything
  //! could read it, watched while the input is not paused.
  std::optional<RawMidiSubstream> rawInput_;
  std::unique_ptr<RawMidiInputWatch> lostInKernel_;
};

//! An open output: a readable port of ours that events go out of to its subscribers (for a
//! device, our subscription to it). A message goes out as one event, a SysEx as pieces of at most
//! kSysExPiece bytes, each paced to its receivers by AlsaOutputPacing, which holds the whole rule:
//! the wait for their room, the stall bound, and what is reported (SendFailed, DeviceVanished,
//! MidiSystemFailure). A failure ends the message; a SysEx failure says how much of it went out.
//! Opened on the UI thread; send() and the destructor run on the port's output thread, while
//! isAlive() (which reads only atomics) may run on the UI thread, and trySendNow() runs there
//! while the output thread is idle.
class AlsaOutput final : public OutputConnection {
 public:
  static OrFailure<std::unique_ptr<OutputConnection>> open(std::shared_ptr<AlsaSequencer> seq,
                                                           const AlsaEndpoint& at, const std::string& portName);
  ~AlsaOutput() override;

  MaybeFailure send(const unsigned char* data, std::size_t size) override;
  //! Sends a message of one event (a SysEx of at most one piece) when every receiver has room.
  SentNow trySendNow(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) override;
  bool isAlive() override;

  //! Bytes of a SysEx carried by one event, as the kernel's own MIDI drivers cut them.
  static constexpr std::size_t kSysExPiece = 256;

 private:
  AlsaOutput(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at) : seq_(std::move(seq)), at_(at) {}

  //! A message that trySendNow() left part-way (some receivers have it) and where it goes on.
  struct PartWay {
    std::string message;
    std::size_t receiver;
  };

  //! Where send() of this message goes on: where trySendNow() left it part-way, if it is that
  //! message. Whatever send() then makes of it, the part-way state is gone: it never applies to
  //! another message, nor to this one sent again.
  AlsaOutputPacing::ResumeAt takeResumePoint(const unsigned char* data, std::size_t size);
  MaybeFailure sendSysEx(const unsigned char* data, std::size_t size, AlsaOutputPacing::ResumeAt from);
  //! The event for a message other than a SysEx.
  MaybeFailure encode(const unsigned char* data, std::size_t size, snd_seq_event_t& ev);
  static void setSysExPiece(snd_seq_event_t& ev, const unsigned char* data, std::size_t size);

  std::shared_ptr<AlsaSequencer> seq_;
  AlsaEndpoint at_;
  int port_ = -1;
  int watch_ = -1;
  snd_midi_event_t* encoder_ = nullptr;
  std::unique_ptr<AlsaOutputPacing> pacing_;
  std::optional<PartWay> partWay_;
};

}  // namespace PortkitLib::alsa
