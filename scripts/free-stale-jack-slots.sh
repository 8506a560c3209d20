#!/usr/bin/env bash
# JACK2 keeps a machine-wide registry of 8 server slots in shared memory; a server that was killed
# rather than stopped keeps its slot, and once all 8 are taken no test can start a private server.
# When no JACK server runs at all, nothing uses the registry: remove it, and jackd makes a new one.
set -euo pipefail
if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
  rm -f /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]*-[0-9]* /dev/shm/jack_sem.* /dev/shm/jack_sonvue-test-*
fi
