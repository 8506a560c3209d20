// sonvue-bench-idle-client: the yardstick for idle CPU, a JACK client with one MIDI input port
// whose process callback reads the port every cycle and finds nothing. Runs until killed.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

jack_port_t* g_port = nullptr;
std::atomic<unsigned long> g_events{0};

int process(jack_nframes_t frames, void*) {
  g_events.fetch_add(jack_midi_get_event_count(jack_port_get_buffer(g_port, frames)), std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main() {
  jack_client_t* client = jack_client_open("sonvue-idle", JackNoStartServer, nullptr);
  if (!client) {
    std::fprintf(stderr, "idle_client: no JACK server\n");
    return 1;
  }
  g_port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, process, nullptr);
  if (!g_port || jack_activate(client) != 0) {
    std::fprintf(stderr, "idle_client: cannot register or activate\n");
    return 1;
  }
  for (;;) ::pause();
}
