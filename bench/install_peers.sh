#!/usr/bin/env bash
# Installs the pass-through tools the ALSA benchmarks set beside Sonvue, as a user on Debian would
# pick them: qmidiroute (a Qt MIDI router with filter maps) and midish (a command-line filter and
# sequencer), with what the benchmarks need besides (scripts/install-deps.sh). `aconnect`, the
# kernel's direct connection, comes with alsa-utils. The test VM sees the host's root file system,
# so install here, on the host, before running the benchmarks in the VM.
exec "$(dirname "$0")/../scripts/install-deps.sh" --peers
