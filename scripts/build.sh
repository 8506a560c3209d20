#!/usr/bin/env bash
# Configures build/ (or the folder given as SONVUE_BUILD_DIR) and builds the program alone, with
# what installs with it (its manual page): enough for `cmake --install`. scripts/test.sh builds
# the tests. Extra arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SONVUE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target sonvue
