#!/usr/bin/env bash
# Configures build/ (or the folder given as SONVUE_BUILD_DIR) and builds the program alone, with
# what installs with it (its manual page): enough for `cmake --install`. scripts/test.sh builds
# the tests. Extra arguments go to CMake's configure step.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${SONVUE_BUILD_DIR:-$root/build}
cmake_configure "$build" RelWithDebInfo "$@"
cmake_build "$build" sonvue
