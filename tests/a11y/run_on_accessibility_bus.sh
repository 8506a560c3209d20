#!/usr/bin/env bash
# Runs a command with a private session bus, the accessibility bus that at-spi2-core starts on it
# when first asked, and a private virtual screen (Xvfb, a free display) for Qt on X11. Qt publishes
# its windows on that bus without waiting for a screen reader to ask.
#   run_on_accessibility_bus.sh COMMAND [ARGS...]
set -euo pipefail

display_file=$(mktemp)
xvfb_log=$(mktemp)
xvfb_pid=
cleanup() {
  # Waits for the screen to end: a server still ending removes its display's socket late, which
  # may then be the socket of the next run's server.
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -f "$display_file" "$xvfb_log"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >"$xvfb_log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do grep -q '^[0-9]' "$display_file" && break; sleep 0.05; done
display=$(head -1 "$display_file")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }

# dbus-run-session ends the bus, and with it the accessibility bus and its registry, when the
# command ends.
status=0
DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  dbus-run-session -- "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- the virtual screen :$display said:" >&2
  cat "$xvfb_log" >&2
fi
exit "$status"
