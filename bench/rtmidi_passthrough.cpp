// sonvue-bench-passthrough: the simplest honest MIDI pass-through on RtMidi, the baseline the
// program is measured against. Its input callback sends every message (SysEx included) straight
// to its output; no filters, no display, no queue of its own.
//
// Opens the JACK ports "sonvue-baseline-in:in" and "sonvue-baseline-out:out" for whoever wants to
// connect to them, and runs until SIGINT or SIGTERM.

#include <RtMidi.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

void forward(double, std::vector<unsigned char>* message, void* out) {
  if (message && !message->empty()) static_cast<RtMidiOut*>(out)->sendMessage(message);
}

}  // namespace

int main() {
  try {
    RtMidiOut out(RtMidi::UNIX_JACK, "sonvue-baseline-out");
    RtMidiIn in(RtMidi::UNIX_JACK, "sonvue-baseline-in");
    in.ignoreTypes(false, true, true);  // SysEx passes; timing and active sensing do not
    in.setCallback(&forward, &out);
    out.openVirtualPort("out");
    in.openVirtualPort("in");
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) ::pause();
  } catch (const RtMidiError& e) {
    std::fprintf(stderr, "rtmidi_passthrough: %s\n", e.getMessage().c_str());
    return 1;
  }
  return 0;
}
