#!/usr/bin/env bash
# Installs the Debian packages needed to build, run, test and benchmark Sonvue; with --demo also
# the demo's synth (scripts/run.sh --demo), with --peers also the pass-through tools the ALSA
# benchmarks set beside Sonvue (bench/install_peers.sh). The tests need no synth: a recorder of
# ours stands in.
# Does nothing when all of them are present; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake g++ make pkg-config xz-utils
  qt6-base-dev libjack-jackd2-dev jackd2
  qt6-wayland  # Qt's Wayland platform: the windows on a Wayland session without XWayland
  librtmidi-dev  # the minimal pass-through the benchmarks compare with
  libasound2-dev alsa-utils  # the ALSA sequencer backend; aconnect for its tests
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool xclip
  openbox x11-utils  # a window manager for the window tests (tests/wm), and xprop
  weston  # a headless Wayland compositor for the same tests on Wayland
  libxcb1-dev
  imagemagick  # import, for scripts/screenshots.sh
  gnuplot-nox
  dpkg-dev file  # dpkg-shlibdeps, which computes the package's dependencies
  appstream desktop-file-utils man-db groff-base  # validators for the metainfo, desktop entry, manual
  fonts-dejavu-core procps
  qemu-system-x86 busybox-static cpio zstd  # the ALSA test VM (scripts/alsa-vm.sh)
  pipewire-bin wireplumber  # a PipeWire desktop's MIDI bridge in an ALSA test, on dbus-daemon's bus
  gdb strace linux-perf  # the benchmarks' cost part: each thread's role, system calls, profiles
  python3-pyatspi at-spi2-core dbus-daemon  # the screen reader test (tests/a11y): AT-SPI over a private bus
)
case "${1:-}" in
  --demo) packages+=(fluidsynth fluid-soundfont-gm) ;;  # the demo's synth and its General MIDI sounds
  --peers) packages+=(qmidiroute midish) ;;  # what a user would pick instead on ALSA
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# jackd2 asks about real-time priority; the default answer is fine and must not block.
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
