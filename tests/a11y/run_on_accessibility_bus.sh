#!/usr/bin/env bash
# Runs a command with a private session bus, the accessibility bus that at-spi2-core starts on it
# when first asked, and a private virtual screen (Xvfb, a free display) for Qt on X11. Qt publishes
# its windows on that bus without waiting for a screen reader to ask.
#   run_on_accessibility_bus.sh COMMAND [ARGS...]
set -euo pipefail

. "$(dirname "$0")/../../scripts/lib.sh"
xvfb_log=$(mktemp)
xvfb_pid=
cleanup() {
  stop_private_xvfb
  rm -f "$xvfb_log"
}
trap cleanup EXIT
start_private_xvfb "$xvfb_log"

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
