#!/usr/bin/env bash
# USB MIDI devices plugged into this machine as a musician plugs them in: each a USB gadget made in
# configfs (usb_f_midi) on an emulated controller of its own (dummy_hcd), which snd-usb-audio
# drives on the host side and snd-seq-midi makes a sequencer client named after the product
# string, e.g. client "Keys USB" with port "Keys USB MIDI 1". A device's own end is its gadget's
# raw MIDI node: what a keyboard plays is written there, what a synth receives is read there. Needs
# root, configfs and a controller no other gadget uses for each (the test VM has two, see init).
#
#   usb-midi-device.sh plug NAME...    plugs them in (made first if new), all at once; prints each
#                                      one's raw MIDI node (/dev/snd/midiC<n>D0), a line each in
#                                      order, once the host's clients NAME... are there
#   usb-midi-device.sh unplug NAME...  pulls their cables (an empty line to UDC); waits until
#                                      their host clients and device cards are gone
#   usb-midi-device.sh remove NAME...  unplugs them and takes the gadgets away
#
# Exit: 0 done, 1 usage error or no gadget support, 2 no free controller, 3 timed out (60 s).
# In the test VM the machine runs on one CPU while any device is plugged in, unless
# SONVUE_USB_ALL_CPUS=1 (see set_other_cpus).
set -euo pipefail

usage() { sed -n '9,14s/^# \{0,1\}//p' "$0" >&2; exit 1; }
[ $# -ge 2 ] || usage
command=$1
shift
gadgets=/sys/kernel/config/usb_gadget
[ -d "$gadgets" ] || { echo "usb-midi-device: no USB gadget configfs at $gadgets" >&2; exit 1; }

# Builtins only below: every process started costs a fifth of a second on the emulated CPU.

# Sets the names of device $1's parts: "Keys USB" -> gadget "keys-usb", device card id "KeysUSBDev"
# (card ids have 15 characters at most).
device() {
  name=$1
  slug=${name,,}
  slug=${slug// /-}
  slug=${slug//[^a-z0-9-]/}
  card_id=${name//[^A-Za-z0-9]/}
  card_id=${card_id:0:12}Dev
  gadget=$gadgets/$slug
  function_dir=$gadget/functions/midi.$slug
}

wait_for() {
  until "$@"; do
    if [ "$SECONDS" -ge 60 ]; then
      echo "usb-midi-device: $name: timed out waiting for: $*" >&2
      exit 3
    fi
    sleep 0.1
  done
}

host_client_present() {
  local line
  while IFS= read -r line; do
    [[ $line == *"\"$name\" [Kernel"* ]] && return 0
  done </proc/asound/seq/clients
  return 1
}
host_client_gone() { ! host_client_present; }
# Sets card to the card number of the device's end, from /proc/asound/cards
# (" 1 [KeysUSBDev     ]: ..."); false when there is none.
find_device_card() {
  local number id rest
  while read -r number id rest; do
    [ "$id" = "[$card_id" ] && { card=$number; return 0; }
  done </proc/asound/cards
  card=
  return 1
}
device_node_present() { find_device_card && [ -c "/dev/snd/midiC${card}D0" ]; }
device_card_gone() { ! find_device_card; }
bound() {
  local udc=
  [ -f "$gadget/UDC" ] && read -r udc <"$gadget/UDC"
  [ -n "$udc" ]
}

make_gadget() {
  mkdir -p "$gadget" "$gadget/strings/0x409" "$gadget/configs/c.1" "$function_dir"
  echo 0x1d6b >"$gadget/idVendor"  # Linux Foundation
  echo 0x0104 >"$gadget/idProduct" # Multifunction Composite Gadget
  echo "$name" >"$gadget/strings/0x409/product"
  echo 1 >"$function_dir/in_ports"
  echo 1 >"$function_dir/out_ports"
  echo "$card_id" >"$function_dir/id"
  ln -s "$function_dir" "$gadget/configs/c.1/"
}

# The gadget's MIDI function mixes up and drops bytes it sends to the host when its work and the
# USB completions run on two CPUs at once (seen on the wire with usbmon; never with one CPU): the
# keyboard's own firmware, in a real desk. So in the test VM (/run/alsa-vm), the other CPUs are
# offline while any device is plugged in, and come back once none is. SONVUE_USB_ALL_CPUS=1 at
# plug keeps them online, for measuring a path on two CPUs (what the keyboard sends may then be
# mixed up: check what arrived).
any_bound() {
  local file udc
  for file in "$gadgets"/*/UDC; do
    udc=
    [ -f "$file" ] && read -r udc <"$file"
    [ -n "$udc" ] && return 0
  done
  return 1
}
set_other_cpus() {
  local file
  [ -d /run/alsa-vm ] || return 0
  [ "$1" = 0 ] && [ "${SONVUE_USB_ALL_CPUS:-0}" = 1 ] && return 0
  for file in /sys/devices/system/cpu/cpu[1-9]*/online; do
    [ -f "$file" ] && echo "$1" >"$file"
  done
  return 0
}

# Sets udc to a controller no gadget is bound to; false when there is none.
find_free_controller() {
  local path bound_to taken
  for path in /sys/class/udc/*; do
    [ -e "$path" ] || continue
    udc=${path##*/}
    taken=
    for bound_to in "$gadgets"/*/UDC; do
      [ -f "$bound_to" ] || continue
      read -r taken <"$bound_to" || true
      [ "$taken" = "$udc" ] && break
    done
    [ "$taken" = "$udc" ] || return 0
  done
  return 1
}

case $command in
  plug)
    set_other_cpus 0
    for each in "$@"; do
      device "$each"
      bound && continue
      find_free_controller || { echo "usb-midi-device: $name: no free USB device controller" >&2; exit 2; }
      [ -d "$gadget" ] || make_gadget
      echo "$udc" >"$gadget/UDC"
    done
    for each in "$@"; do
      device "$each"
      wait_for device_node_present
      wait_for host_client_present
      echo "/dev/snd/midiC${card}D0"
    done
    ;;
  unplug | remove)
    for each in "$@"; do
      device "$each"
      if bound; then echo "" >"$gadget/UDC"; fi
    done
    for each in "$@"; do
      device "$each"
      wait_for host_client_gone
      wait_for device_card_gone
      if [ "$command" = remove ] && [ -d "$gadget" ]; then
        rm -f "$gadget/configs/c.1/midi.$slug"
        rmdir "$gadget/configs/c.1" "$function_dir" "$gadget/strings/0x409" "$gadget"
      fi
    done
    any_bound || set_other_cpus 1
    ;;
  *) usage ;;
esac
