#!/usr/bin/env bash
# Runs a command on a private headless Wayland compositor (weston, its desktop shell, a 1024x768
# output), so that windows get the title bar Qt draws on Wayland and the compositor's maximise,
# minimise and fullscreen handling; the command uses Qt's Wayland platform.
#   run_with_wayland_compositor.sh COMMAND [ARGS...]
set -euo pipefail

runtime_dir=$(mktemp -d)  # private: mktemp makes it 0700, as Wayland wants XDG_RUNTIME_DIR
chmod 700 "$runtime_dir"
socket=wayland-sonvue-test
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime_dir"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime_dir
weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 --socket="$socket" \
  --idle-time=0 --no-config --log="$runtime_dir/weston.log" >/dev/null 2>&1 &
weston_pid=$!
# The socket appears once weston listens; its shell is ready by the time a client's first
# window is configured.
for _ in $(seq 600); do [ -S "$runtime_dir/$socket" ] && break; sleep 0.05; done
[ -S "$runtime_dir/$socket" ] || { echo "weston did not start:" >&2; cat "$runtime_dir/weston.log" >&2; exit 1; }

unset DISPLAY
# No session bus here either (see run_with_window_manager.sh).
WAYLAND_DISPLAY=$socket DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=wayland "$@"
