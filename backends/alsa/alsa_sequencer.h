#pragma once

#include "backends/alsa/alsa_device_names.h"
#include "backends/alsa/alsa_input_reader.h"
#include "backends/alsa/rawmidi_substream.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PortkitLib::alsa {

//! The program's one ALSA sequencer client, shared by the backend and every connection it opened
//! (connections may outlive the backend). Opened non-blocking with its input and output pools
//! enlarged as far as the kernel allows, a hidden control port subscribed to System Announce, and
//! the reader thread running. Members are for the UI thread unless they say otherwise.
//!
//! Three threads share the handle: the UI thread, the reader thread and the outputs' threads.
//! Queries, subscriptions and ports are ioctls on the descriptor, and a fixed-size event goes out
//! straight from the caller's memory: those touch nothing else of the handle. A variable-length
//! event goes through the handle's one temporary buffer: outputDirect() takes such sends one at a
//! time.
class AlsaSequencer {
 public:
  //! Why not, when the sequencer cannot be opened.
  //! deviceChanges: raised by the reader thread (see AlsaInputReader).
  static OrFailure<std::shared_ptr<AlsaSequencer>> open(const std::string& clientName,
                                                        std::shared_ptr<WakeSignal> deviceChanges);
  ~AlsaSequencer();
  AlsaSequencer(const AlsaSequencer&) = delete;
  AlsaSequencer& operator=(const AlsaSequencer&) = delete;

  snd_seq_t* handle() const { return seq_; }
  int clientId() const { return client_; }
  //! Cells of the kernel's input FIFO for us, after enlarging it.
  int inputPoolCells() const { return inputPool_; }
  AlsaInputReader& reader() { return *reader_; }
  //! Whether the sequencer stopped answering. Any thread.
  bool failed() const { return reader_->failed(); }

  //! Ports of other clients that can be subscribed from (sources = input devices) or to.
  std::vector<SequencerPort> listPorts(bool sources) const;

  //! A MIDI port of ours that others may connect from (readable) or to (writable), under a number
  //! none of our recent ports had; the sequencer's negative error code when it refuses.
  int createPort(const std::string& name, bool readable);
  //! Any thread.
  void deletePort(int port);

  //! snd_seq_event_output_direct for any thread, variable-length events one at a time.
  int outputDirect(snd_seq_event_t& ev);

  //! A port subscribed to one of ours, with the free cells in its client's input FIFO (nullopt
  //! for a kernel client, which has none).
  struct Subscriber {
    snd_seq_addr_t address{};
    std::optional<int> room;
  };
  //! The ports subscribed to our port `port`, as the kernel has them now; fills `into` (with
  //! their room only when asked: that costs a call to the kernel each). Any thread.
  void subscribersOf(int port, std::vector<Subscriber>& into, bool withRoom = true) const;

  //! Whether the client is one of the kernel's (Midi Through, a card's ports), not a program.
  //! Any thread.
  bool isKernelClient(int client) const;

  //! The raw MIDI output substream behind a hardware port that snd-seq-midi made over one (a USB
  //! or DIN synth); nullopt for any other port: Midi Through's and VirMIDI's, which are software,
  //! a card's FM or wavetable synth, a port that is gone. Any thread.
  std::optional<RawMidiSubstream> rawMidiOutputOf(const snd_seq_addr_t& address) const;
  //! The same for the input substream behind a hardware port (a USB or DIN keyboard).
  std::optional<RawMidiSubstream> rawMidiInputOf(const snd_seq_addr_t& address) const;

 private:
  AlsaSequencer() = default;
  std::optional<SeqMidiPort> seqMidiPortAt(const snd_seq_addr_t& address) const;

  snd_seq_t* seq_ = nullptr;
  int fd_ = -1;
  int client_ = -1;
  int controlPort_ = -1;
  int inputPool_ = 0;
  //! Numbers our MIDI ports take in turn, 1 to this: the kernel takes a given number below 253.
  static constexpr int kPortNumbers = 252;
  int nextPort_ = 0;  //!< the number the last port took
  std::mutex temporaryBuffer_;  // the handle's, used by variable-length events going out
  std::unique_ptr<AlsaInputReader> reader_;
};

}  // namespace PortkitLib::alsa
