#include "backends/alsa/rawmidi_substream.h"

#include <algorithm>

namespace PortkitLib::alsa {

namespace {

// snd-seq-midi gives each raw MIDI device of a card 256 / 8 port numbers, one for each subdevice.
constexpr int kPortsPerDevice = 32;
// The longest name a sequencer port holds, without its terminating zero.
constexpr std::size_t kPortNameLength = 63;
// The group ports of a MIDI 2.0 device (Linux 6.5 and later) say so in their type; libasound
// before 1.2.10 does not name the bit (SND_SEQ_PORT_TYPE_MIDI_UMP).
constexpr unsigned int kPortTypeUmp = 1U << 7;

struct ControlHandle {
  snd_ctl_t* ctl = nullptr;
  ~ControlHandle() {
    if (ctl) snd_ctl_close(ctl);
  }
};

// The number of substreams of the device in that direction, and, where `names` is given, its
// names for `subdevice`; false where the device has no such substream.
bool askDevice(snd_ctl_t* ctl, int device, int subdevice, snd_rawmidi_stream_t stream, int& count,
               RawMidiDeviceNames* names) {
  snd_rawmidi_info_t* info;
  snd_rawmidi_info_alloca(&info);
  snd_rawmidi_info_set_device(info, static_cast<unsigned int>(device));
  snd_rawmidi_info_set_subdevice(info, static_cast<unsigned int>(subdevice));
  snd_rawmidi_info_set_stream(info, stream);
  if (snd_ctl_rawmidi_info(ctl, info) < 0) return false;
  count = static_cast<int>(snd_rawmidi_info_get_subdevices_count(info));
  if (names) {
    names->device = snd_rawmidi_info_get_name(info);
    names->substream = snd_rawmidi_info_get_subdevice_name(info);
  }
  return true;
}

}  // namespace

std::string seqMidiPortName(const RawMidiDeviceNames& names, const RawMidiSubstream& at) {
  std::string name;
  if (!names.substream.empty()) {
    name = names.substream;
  } else {
    const bool several = std::max(names.outputs, names.inputs) > 1;
    const std::string number = several ? "-" + std::to_string(at.subdevice) : "";
    name = !names.device.empty() ? names.device + number
                                 : "MIDI " + std::to_string(at.card) + "-" + std::to_string(at.device) + number;
  }
  if (name.size() > kPortNameLength) name.resize(kPortNameLength);
  return name;
}

bool mayBeSeqMidiPortType(unsigned int type) {
  return (type & SND_SEQ_PORT_TYPE_HARDWARE) && !(type & kPortTypeUmp);
}

std::optional<SeqMidiPort> seqMidiPort(const snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
  const int card = snd_seq_client_info_get_card(client);
  if (snd_seq_client_info_get_type(client) != SND_SEQ_KERNEL_CLIENT || card < 0 ||
      !mayBeSeqMidiPortType(snd_seq_port_info_get_type(port)))
    return std::nullopt;
  const int number = snd_seq_port_info_get_port(port);
  SeqMidiPort found{{card, number / kPortsPerDevice, number % kPortsPerDevice}};
  const RawMidiSubstream& at = found.at;

  ControlHandle control;
  const std::string name = "hw:" + std::to_string(card);
  // Where the names cannot be asked (the control device not ours to open), the port is taken for
  // snd-seq-midi's: a synth paced by a buffer it may not have only goes slower, one not paced by
  // the buffer it has loses what overruns it.
  if (snd_ctl_open(&control.ctl, name.c_str(), SND_CTL_NONBLOCK) < 0) return SeqMidiPort{at, true, true};
  RawMidiDeviceNames names;
  askDevice(control.ctl, at.device, 0, SND_RAWMIDI_STREAM_OUTPUT, names.outputs, nullptr);
  askDevice(control.ctl, at.device, 0, SND_RAWMIDI_STREAM_INPUT, names.inputs, nullptr);
  found.output = at.subdevice < names.outputs;
  found.input = at.subdevice < names.inputs;
  if (!found.output && !found.input) return std::nullopt;
  // snd-seq-midi names the port after the output substream where there is one of its number.
  int count = 0;
  if (!askDevice(control.ctl, at.device, at.subdevice,
                 found.output ? SND_RAWMIDI_STREAM_OUTPUT : SND_RAWMIDI_STREAM_INPUT, count, &names))
    return std::nullopt;
  if (seqMidiPortName(names, at) != snd_seq_port_info_get_name(port)) return std::nullopt;
  return found;
}

}  // namespace PortkitLib::alsa
