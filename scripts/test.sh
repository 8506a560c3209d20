#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   scripts/test.sh              the whole suite
#   scripts/test.sh --sanitize   the whole suite built with AddressSanitizer and UBSan (clang)
#   scripts/test.sh --rt-check   the JACK tests in a build that aborts on any allocation or lock in
#                                JACK's process callback
#   scripts/test.sh --tsan       the unit and JACK tests under ThreadSanitizer (clang)
# The tests labelled alsa need the kernel's ALSA sequencer: where /dev/snd/seq does not open,
# scripts/alsa-vm.sh runs them in a small VM that has it, on the same build folder. The whole suite
# then runs them once more in the VM on Debian's 6.12 kernel, a sequencer of newer systems.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$root/scripts/install-deps.sh"

# The whole suite builds everything; checking builds build only what their tests need.
check_build() {  # $1 = build folder, then CMake options
  export SONVUE_BUILD_DIR=${SONVUE_BUILD_DIR:-$1}
  shift
  cmake_configure "$SONVUE_BUILD_DIR" RelWithDebInfo "$@"
  cmake_build "$SONVUE_BUILD_DIR" "${targets[@]}"
}
labels=""
# Kernels the alsa tests run on once more. Under the sanitizers they run on one only: what those
# find is in our code, which one kernel exercises as well as two, and CI's time is short.
more_kernels=()

case "${1:-}" in
  --sanitize)
    export SONVUE_BUILD_DIR=${SONVUE_BUILD_DIR:-$root/build-sanitize}
    export CC=clang CXX=clang++
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
    # Qt's Wayland platform loads Mesa's software GL driver for OpenGL and unloads it at exit; on
    # some machines the driver keeps memory that only its own data points at, which LSan then
    # reports from a library it can no longer name, so no suppression can match it. The program
    # draws without OpenGL: under the sanitizers Qt loads no GL integration on Wayland.
    export QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none
    targets=(all)
    check_build "$root/build-sanitize" -DSONVUE_SANITIZE=ON ;;
  --rt-check)
    # Any allocation or lock inside the JACK process callback aborts the test that caused it.
    targets=(sonvue_jack_tests sonvue_jack_path_tests)
    check_build "$root/build-rt-check" -DSONVUE_RT_CHECK=ON
    labels=jack ;;
  --tsan)
    export CC=clang CXX=clang++
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    targets=(sonvue_unit_tests sonvue_jack_tests sonvue_jack_path_tests)
    check_build "$root/build-tsan" -DSONVUE_TSAN=ON
    labels="unit|jack" ;;
  "")
    more_kernels=(6.12)
    targets=(all)
    check_build "$root/build" ;;
  *)
    echo "usage: $0 [--sanitize | --rt-check | --tsan]" >&2
    exit 2 ;;
esac
"$root/scripts/free-stale-jack-slots.sh"
cd "$SONVUE_BUILD_DIR"
if [ -n "$labels" ]; then
  ctest --output-on-failure -j2 -L "$labels"
  exit
fi
status=0
ctest --output-on-failure -j2 -LE alsa || status=$?
"$root/scripts/alsa-vm.sh" -C "$SONVUE_BUILD_DIR" ctest --output-on-failure -L alsa || status=$?
for kernel in "${more_kernels[@]}"; do
  "$root/scripts/alsa-vm.sh" --kernel "$kernel" -C "$SONVUE_BUILD_DIR" ctest --output-on-failure -L alsa ||
    status=$?
done
exit "$status"
