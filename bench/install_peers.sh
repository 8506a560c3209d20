#!/usr/bin/env bash
# Installs the pass-through tools the ALSA benchmarks set beside Sonvue, as a user on Debian would
# pick them: qmidiroute (a Qt MIDI router with filter maps) and midish (a command-line filter and
# sequencer). `aconnect`, the kernel's direct connection, comes with scripts/install-deps.sh.
# Does nothing when both are present; uses sudo when not run as root. The test VM sees the host's
# root file system, so install here, on the host, before running the benchmarks in the VM.
set -euo pipefail

packages=(qmidiroute midish)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
