#!/usr/bin/env bash
# Runs a command on a private Wayland compositor (weston, its desktop shell, a 1024x768 output),
# so that windows get the compositor's maximise, minimise and fullscreen handling; the command
# uses Qt's Wayland platform. weston draws its output into a window on a private virtual X screen
# (Xvfb), whose pointer is weston's: SONVUE_TEST_POINTER_DISPLAY names that screen, for xdotool to
# move and click the pointer and to read what weston shows.
#   run_with_wayland_compositor.sh COMMAND [ARGS...]
set -euo pipefail

. "$(dirname "$0")/../../scripts/lib.sh"
xvfb_log=$(mktemp)
xvfb_pid=
runtime_dir=$(mktemp -d)  # private: mktemp makes it 0700, as Wayland wants XDG_RUNTIME_DIR
chmod 700 "$runtime_dir"
socket=wayland-sonvue-test
weston_pid=
cleanup() {
  stop_process "$weston_pid" || true
  stop_private_xvfb
  rm -rf "$runtime_dir" "$xvfb_log"
}
trap cleanup EXIT
# Wider and taller than weston's output, so that the pointer can leave weston's window.
start_private_xvfb "$xvfb_log" 1088x800

export XDG_RUNTIME_DIR=$runtime_dir
DISPLAY=":$display" weston --backend=x11-backend.so --use-pixman --width=1024 --height=768 \
  --socket="$socket" --idle-time=0 --no-config --log="$runtime_dir/weston.log" >/dev/null 2>&1 &
weston_pid=$!
# The socket appears once weston listens; its shell is ready by the time a client's first
# window is configured.
for _ in $(seq 600); do [ -S "$runtime_dir/$socket" ] && break; sleep 0.05; done
[ -S "$runtime_dir/$socket" ] || { echo "weston did not start:" >&2; cat "$runtime_dir/weston.log" >&2; exit 1; }
# weston moves its pointer by the X pointer's moves from where the X pointer last entered its
# window. One already inside as the window maps may never enter it, and weston's pointer then
# stays in its corner whatever xdotool does: the pointer leaves the window and comes back.
for _ in $(seq 600); do
  DISPLAY=":$display" xdotool search --onlyvisible --name '^Weston Compositor' >/dev/null 2>&1 && break
  sleep 0.05
done
DISPLAY=":$display" xdotool mousemove 1060 790 sleep 0.1 mousemove 512 384

# No session bus here either (see run_with_window_manager.sh).
env -u DISPLAY SONVUE_TEST_POINTER_DISPLAY=":$display" WAYLAND_DISPLAY=$socket DBUS_SESSION_BUS_ADDRESS=disabled: \
  QT_QPA_PLATFORM=wayland "$@"
