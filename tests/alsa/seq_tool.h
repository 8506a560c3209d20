#pragma once

// What the ALSA test tools (player, listener) share: opening a sequencer client, and client:port
// addresses.

#include <alsa/asoundlib.h>

#include <cstdio>
#include <string>

namespace sonvue_test {

//! Opens a sequencer client named name in the given direction (SND_SEQ_OPEN_*); nullptr (with a
//! message on stderr naming tool) when there is no sequencer.
inline snd_seq_t* openSeqClient(const char* tool, const std::string& name, int streams, int mode) {
  snd_seq_t* seq = nullptr;
  if (const int err = snd_seq_open(&seq, "default", streams, mode); err < 0) {
    std::fprintf(stderr, "%s: no ALSA sequencer: %s\n", tool, snd_strerror(err));
    return nullptr;
  }
  snd_seq_set_client_name(seq, name.c_str());
  return seq;
}

//! "client:port", where client is a number or a client name (as aconnect takes them).
inline bool parseSeqAddress(snd_seq_t* seq, const std::string& text, snd_seq_addr_t& out) {
  return snd_seq_parse_address(seq, &out, text.c_str()) == 0;
}

}  // namespace sonvue_test
