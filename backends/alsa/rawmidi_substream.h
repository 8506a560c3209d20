#pragma once

#include <alsa/asoundlib.h>

#include <optional>
#include <string>

namespace PortkitLib::alsa {

//! A raw MIDI substream of a card, as /proc/asound/card<card>/midi<device> lists it.
struct RawMidiSubstream {
  int card = -1;
  int device = -1;
  int subdevice = -1;

  bool operator==(const RawMidiSubstream&) const = default;
};

//! What a card's control device tells of one raw MIDI device.
struct RawMidiDeviceNames {
  std::string device;     //!< the device's name
  std::string substream;  //!< the substream's own name; may be empty
  int outputs = 0;        //!< its output substreams
  int inputs = 0;         //!< its input substreams
};

//! The name snd-seq-midi gives the sequencer port it makes over substream `at.subdevice` (the
//! output's, where the device has that many outputs, else the input's): the substream's name,
//! else the device's (numbered where the device has several substreams), else one made of the
//! numbers, as the kernel's port name field holds it.
std::string seqMidiPortName(const RawMidiDeviceNames& names, const RawMidiSubstream& at);

//! A sequencer port that snd-seq-midi made over raw MIDI substreams of a card.
struct SeqMidiPort {
  RawMidiSubstream at;
  bool output = false;  //!< events sent to the port go out through output substream at.subdevice
  bool input = false;   //!< what input substream at.subdevice receives comes from the port
};

//! Whether a kernel client's port of this type may be one that snd-seq-midi made: a hardware
//! port that is not a group port of a MIDI 2.0 device. The GM, GS and XG bits say what a synth
//! understands (snd-usb-audio types many sound modules so), not how events reach it.
bool mayBeSeqMidiPortType(unsigned int type);

//! The raw MIDI substreams behind a sequencer port, where the port is one that snd-seq-midi made:
//! a kernel client's port of a card, numbered device * 32 + subdevice and named as snd-seq-midi
//! names it. Other kernel clients of a card (FM and wavetable synths, the group ports of a MIDI
//! 2.0 device) take events in without such a buffer, or have one under another name: nullopt for
//! those. Where the card's control device cannot be opened to ask the names, a hardware port is
//! taken for snd-seq-midi's, both ways.
std::optional<SeqMidiPort> seqMidiPort(const snd_seq_client_info_t* client, const snd_seq_port_info_t* port);

}  // namespace PortkitLib::alsa
