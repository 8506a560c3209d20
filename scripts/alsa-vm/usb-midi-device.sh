#!/usr/bin/env bash
# A USB MIDI device plugged into this machine as a musician plugs one in: a USB gadget made in
# configfs (usb_f_midi) on an emulated controller of its own (dummy_hcd), which snd-usb-audio
# drives on the host side and snd-seq-midi makes a sequencer client named after the product
# string, e.g. client "Keys USB" with port "Keys USB MIDI 1". The device's own end is the gadget's
# raw MIDI node: what a keyboard plays is written there, what a synth receives is read there. Needs
# root, configfs and a controller no other gadget uses (the test VM has two, see alsa-vm/init).
#
#   usb-midi-device.sh plug NAME     plugs it in (made first if new); prints its raw MIDI node
#                                    (/dev/snd/midiC<n>D0) once the host's client NAME is there
#   usb-midi-device.sh unplug NAME   pulls the cable (an empty line to UDC); waits until the
#                                    host's client and the device's card are gone
#   usb-midi-device.sh remove NAME   unplugs it and takes the gadget away
#   usb-midi-device.sh node NAME     prints its raw MIDI node while plugged
#
# Exit: 0 done, 1 usage error or no gadget support, 2 no free controller, 3 timed out (60 s).
set -euo pipefail

usage() { sed -n '9,14s/^# \{0,1\}//p' "$0" >&2; exit 1; }
[ $# -eq 2 ] || usage
command=$1 name=$2
gadgets=/sys/kernel/config/usb_gadget
[ -d "$gadgets" ] || { echo "usb-midi-device: no USB gadget configfs at $gadgets" >&2; exit 1; }

# "Keys USB" -> gadget "keys-usb", device card id "KeysUSBDev" (card ids: 15 characters at most).
slug=$(tr 'A-Z ' 'a-z-' <<<"$name" | tr -cd 'a-z0-9-')
card_id=$(tr -cd 'A-Za-z0-9' <<<"$name" | cut -c1-12)Dev
gadget=$gadgets/$slug
function_dir=$gadget/functions/midi.$slug

deadline=$(($(date +%s) + 60))
wait_for() {
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "usb-midi-device: $name: timed out waiting for: $*" >&2
      exit 3
    fi
    sleep 0.1
  done
}

host_client_present() { grep -qF "\"$name\" [Kernel" /proc/asound/seq/clients; }
host_client_gone() { ! host_client_present; }
# The card number of the device's end, from /proc/asound/cards (" 1 [KeysUSBDev     ]: ...").
device_card() { awk -v id="[$card_id" '$2 == id { print $1; exit }' /proc/asound/cards; }
device_node_present() { local card; card=$(device_card); [ -n "$card" ] && [ -c "/dev/snd/midiC${card}D0" ]; }
device_card_gone() { [ -z "$(device_card)" ]; }
bound() { [ -f "$gadget/UDC" ] && [ -n "$(cat "$gadget/UDC")" ]; }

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

# A controller no gadget is bound to.
free_controller() {
  local udc used
  for udc in /sys/class/udc/*; do
    [ -e "$udc" ] || continue
    used=$(cat "$gadgets"/*/UDC 2>/dev/null || true)
    grep -qxF "$(basename "$udc")" <<<"$used" || { basename "$udc"; return 0; }
  done
  return 1
}

unplug() {
  bound || return 0
  echo "" >"$gadget/UDC"
  wait_for host_client_gone
  wait_for device_card_gone
}

case $command in
  plug)
    if ! bound; then
      udc=$(free_controller) || { echo "usb-midi-device: $name: no free USB device controller" >&2; exit 2; }
      [ -d "$gadget" ] || make_gadget
      echo "$udc" >"$gadget/UDC"
    fi
    wait_for device_node_present
    wait_for host_client_present
    echo "/dev/snd/midiC$(device_card)D0"
    ;;
  unplug) unplug ;;
  remove)
    [ -d "$gadget" ] || exit 0
    unplug
    rm -f "$gadget/configs/c.1/midi.$slug"
    rmdir "$gadget/configs/c.1" "$function_dir" "$gadget/strings/0x409" "$gadget"
    ;;
  node)
    device_node_present || { echo "usb-midi-device: $name is not plugged in" >&2; exit 1; }
    echo "/dev/snd/midiC$(device_card)D0"
    ;;
  *) usage ;;
esac
