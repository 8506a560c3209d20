#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as SONVUE_BUILD_DIR).
# Extra arguments go to CMake's configure step.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${SONVUE_BUILD_DIR:-$root/build}
cmake_configure "$build" RelWithDebInfo "$@"
cmake_build "$build"
