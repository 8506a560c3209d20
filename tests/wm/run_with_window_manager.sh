#!/usr/bin/env bash
# Runs a command on a private virtual screen (Xvfb, a free display) that openbox manages, so that
# windows get real frames and caption bars; the command uses Qt's X11 platform.
#   run_with_window_manager.sh COMMAND [ARGS...]
set -euo pipefail

. "$(dirname "$0")/../../scripts/lib.sh"
xvfb_log=$(mktemp)
xvfb_pid=
wm_pid=
cleanup() {
  stop_process "$wm_pid" || true
  stop_private_xvfb
  rm -f "$xvfb_log"
}
trap cleanup EXIT
start_private_xvfb "$xvfb_log"
export DISPLAY=":$display"

openbox >/dev/null 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window; on a busy machine
# that can take many seconds.
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }

# No session bus on this screen: without one named, libdbus would try to start one bound to it
# (and keep a buffer it never frees, which a sanitizer build reports as a leak).
DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb "$@"
