#!/usr/bin/env bash
# Builds the message-path fuzzer with clang into build-fuzz/ and runs it for a bounded time.
#   scripts/fuzz.sh [seconds]    default 60
# Fails when the fuzzer finds a crash, a sanitizer report or a broken invariant; the input that
# did it is left in build-fuzz/artifacts/. New inputs it finds go to build-fuzz/corpus/, never
# into the seed corpus in the repository.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
seconds=${1:-60}
build=${SONVUE_FUZZ_BUILD_DIR:-$root/build-fuzz}
"$root/scripts/install-deps.sh"

CC=clang CXX=clang++ cmake_configure "$build" RelWithDebInfo -DSONVUE_FUZZ=ON
cmake_build "$build" fuzz_message_path

mkdir -p "$build/corpus" "$build/artifacts"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
"$build/tests/fuzz/fuzz_message_path" \
  -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$root/tests/fuzz/corpus"
