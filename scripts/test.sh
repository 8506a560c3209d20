#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   scripts/test.sh              the whole suite
#   scripts/test.sh --sanitize   the whole suite built with AddressSanitizer and UBSan (clang)
# The tests labelled alsa need the kernel's ALSA sequencer: where /dev/snd/seq does not open,
# scripts/alsa-vm.sh runs them in a small VM that has it, on the same build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

if [ "${1:-}" = "--sanitize" ]; then
  export SONVUE_BUILD_DIR=${SONVUE_BUILD_DIR:-$root/build-sanitize}
  export CC=clang CXX=clang++
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
  "$root/scripts/build.sh" -DSONVUE_SANITIZE=ON
else
  export SONVUE_BUILD_DIR=${SONVUE_BUILD_DIR:-$root/build}
  "$root/scripts/build.sh"
fi
"$root/scripts/free-stale-jack-slots.sh"
cd "$SONVUE_BUILD_DIR"
status=0
ctest --output-on-failure -j2 -LE alsa || status=$?
"$root/scripts/alsa-vm.sh" -C "$SONVUE_BUILD_DIR" ctest --output-on-failure -L alsa || status=$?
exit "$status"
