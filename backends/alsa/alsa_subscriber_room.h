#pragma once

#include "backends/alsa/alsa_sequencer.h"
#include "backends/alsa/rawmidi_output_room.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace PortkitLib::alsa {

//! How much the receivers subscribed to one of our ports can take now, each by its own buffer:
//! a sequencer client by the free cells of its input FIFO (a full one refuses events and is then
//! emptied by the kernel), a hardware port by the free bytes of the raw MIDI output buffer behind
//! it (its driver drops what does not fit and tells no one). Other kernel clients, such as Midi
//! Through and VirMIDI, pass events on at once and are not paced. One thread at a time: the
//! output's thread, or the UI thread while the output thread is idle (lookWithoutWaiting()).
class AlsaSubscriberRoom {
 public:
  AlsaSubscriberRoom(std::shared_ptr<AlsaSequencer> seq, int port) : seq_(std::move(seq)), port_(port) {}

  struct Room {
    std::optional<int> cells;  //!< the fewest free FIFO cells of a subscribed client
    std::optional<int> bytes;  //!< the fewest free bytes behind a subscribed hardware port
  };
  //! Asks the kernel now. sentBytes: the MIDI bytes our port has sent so far.
  Room look(std::uint64_t sentBytes) { return *look(sentBytes, /*mayWait=*/true); }
  //! The same where nothing may wait for a device (the UI thread): nullopt where the room can
  //! only be told by what may. A hardware port's /proc file waits on its card while another
  //! program opens or closes a device of it (a close drains its output first, up to seconds);
  //! a kernel port not seen before is told from its card's control device.
  std::optional<Room> lookWithoutWaiting(std::uint64_t sentBytes) { return look(sentBytes, /*mayWait=*/false); }

 private:
  std::optional<Room> look(std::uint64_t sentBytes, bool mayWait);
  //! A subscribed kernel client's port and the buffer it is paced by (null: none). Kept while it
  //! stays subscribed, so that a modelled buffer keeps what it holds.
  struct KernelReceiver {
    snd_seq_addr_t address{};
    std::unique_ptr<RawMidiOutputRoom> rawMidi;
  };
  KernelReceiver* knownReceiver(const snd_seq_addr_t& address);
  KernelReceiver& kernelReceiver(const snd_seq_addr_t& address);

  std::shared_ptr<AlsaSequencer> seq_;
  int port_;
  std::vector<AlsaSequencer::Subscriber> subscribers_;
  std::vector<KernelReceiver> known_;
};

}  // namespace PortkitLib::alsa
