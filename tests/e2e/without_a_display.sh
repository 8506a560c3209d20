#!/usr/bin/env bash
# The program started where no display opens, as from a desktop menu of a session Qt cannot reach:
# it must end with one sentence on standard error and status 1, never an abort or a core.
#   without_a_display.sh SONVUE
set -u
sonvue=$1
runtime_dir=$(mktemp -d)
trap 'rm -rf "$runtime_dir"' EXIT

failed=0
expect_one_sentence() {  # VARIABLE=VALUE... for the start
  local err status
  err=$(cd "$runtime_dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    XDG_RUNTIME_DIR="$runtime_dir" "$@" "$sonvue" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 1 ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
    [[ "$err" != "Sonvue cannot start: "*. ]] || compgen -G "$runtime_dir/core*" >/dev/null; then
    echo "FAILED with ${*:-no display variable}: status $status, standard error:"
    printf '%s\n' "$err"
    failed=1
  fi
}

expect_one_sentence                                          # no display at all
expect_one_sentence WAYLAND_DISPLAY=wayland-gone             # a Wayland session that has gone
expect_one_sentence WAYLAND_DISPLAY="$runtime_dir/no-socket" DISPLAY=unix:"$runtime_dir/no-x"
expect_one_sentence QT_QPA_PLATFORM=wayland                  # the platform asked for, unreachable
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
