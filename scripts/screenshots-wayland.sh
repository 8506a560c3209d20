#!/usr/bin/env bash
# Takes the screenshots of the windows on a Wayland session, as the README shows them: the built
# program on weston (its desktop shell), whose output is a window on a private virtual X screen,
# next to a private JACK server. Saves docs/dialog-wayland.png and docs/main-window-wayland.png.
#   scripts/screenshots-wayland.sh      (SONVUE_BUILD_DIR as for build.sh; run by screenshots.sh)
# Needs xvfb, weston, xdotool and ImageMagick.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${SONVUE_BUILD_DIR:-$root/build}

if [ "${1:-}" != --inside ]; then
  exec "$root/tests/jack/private_jackd.sh" -- "$0" --inside
fi

runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
xvfb_log=$runtime_dir/xvfb.log
xvfb_pid=
weston_pid=
sonvue_pid=
cleanup() {
  stop_process "$sonvue_pid" || true
  stop_process "$weston_pid" || true
  stop_private_xvfb
  rm -rf "$runtime_dir"
}
trap cleanup EXIT
start_private_xvfb "$xvfb_log"
export DISPLAY=":$display"
cat >"$runtime_dir/weston.ini" <<'INI'
[shell]
background-color=0xff3b6e8f
panel-position=none
INI
export XDG_RUNTIME_DIR=$runtime_dir
weston --backend=x11-backend.so --use-pixman --width=900 --height=700 --socket=wayland-sonvue-shots \
  --idle-time=0 --config="$runtime_dir/weston.ini" --log="$runtime_dir/weston.log" >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 600); do [ -S "$runtime_dir/wayland-sonvue-shots" ] && break; sleep 0.05; done
# The pointer rests on the output's last pixel, where weston draws no more than the tip of the
# arrow, which the shots leave out; inside the output, keys reach weston.
xdotool mousemove 899 699

WAYLAND_DISPLAY=wayland-sonvue-shots QT_QPA_PLATFORM=wayland "$build/app/sonvue" 2>/dev/null &
sonvue_pid=$!
# weston's output (its X window at the screen's top left), cut to the program's window: the box
# of all that is not the even background, found past the odd stray pixel of the pointer's.
shot() {
  local box
  sleep 1.5
  import -window root "$runtime_dir/screen.png"
  convert "$runtime_dir/screen.png" -crop 899x699+0+0 +repage -bordercolor '#3b6e8f' -border 1 \
    "$runtime_dir/output.png"
  box=$(convert "$runtime_dir/output.png" -median 3 -fuzz 3% -format '%@' info:)
  convert "$runtime_dir/output.png" -crop "$box" +repage "$root/docs/$1"
}
shot dialog-wayland.png
# The focus starts in the input list: Tab to Ok, and Space presses it.
xdotool key Tab Tab space
shot main-window-wayland.png
xdotool key alt+f x
wait "$sonvue_pid" || true
sonvue_pid=
echo "Wayland screenshots saved in docs/"
