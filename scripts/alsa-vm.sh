#!/usr/bin/env bash
# Runs a command where the ALSA sequencer is: directly where /dev/snd/seq opens, otherwise inside
# a small VM with the kernel's own sequencer (Debian's kernel under QEMU, snd-seq-dummy and
# snd-virmidi loaded, and the USB gadget stack with two emulated controllers, snd-usb-audio and
# snd-seq-midi for USB MIDI devices made in configfs: alsa-vm/usb-midi-device.sh plugs them in),
# and returns the command's output and exit status.
#
#   scripts/alsa-vm.sh [options] [COMMAND [ARG]...]
#     default COMMAND: ctest -L alsa --output-on-failure (a relative path is taken from DIR)
#     -C DIR            run in DIR (default: $SONVUE_BUILD_DIR or build/); writable in the VM
#     --writable DIR    another folder the command may write to on the host (repeatable)
#     --env NAME[=VAL]  pass this variable into the VM (repeatable)
#     --vm              use the VM even where /dev/snd/seq opens
#     --timeout SEC     stop the VM after SEC seconds, exit 124 (default 3600)
#     --kernel VERSION  boot Debian's 6.1 (the default) or 6.12 kernel; implies --vm
#
# In the VM the machine's root is mounted read-only under a throw-away tmpfs overlay, so
# installed programs and the build are there at the same paths; only DIR and the --writable
# folders are written through to the host. /tmp and /run are the VM's own, empty, but this
# project's tree, the build's source tree, DIR and the --writable folders are seen at their
# host paths wherever they are. The command runs as root with PATH, HOME=/tmp and the
# sanitizer options of this environment. Its exit status is ours; 125 means the VM itself failed
# (its console log is printed). Boot files are cached, see alsa-vm/prepare.sh.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

usage() { sed -n '8,15s/^# \{0,1\}//p' "$0"; }
mode=auto
timeout=3600
kernel_version=
dir=${SONVUE_BUILD_DIR:-$root/build}
writable=()
pass=(ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS)
while [ $# -gt 0 ]; do
  case $1 in
    -C) dir=$2; shift 2 ;;
    --writable) writable+=("$2"); shift 2 ;;
    --env) pass+=("$2"); shift 2 ;;
    --vm) mode=vm; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    --kernel) kernel_version=$2; mode=vm; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- ctest -L alsa --output-on-failure
dir=$(cd "$dir" && pwd)

if [ "$mode" = auto ] && alsa_sequencer_usable; then
  cd "$dir"
  exec "$@"
fi

kernel_version=${kernel_version:-6.1}
mapfile -t boot < <("$root/scripts/alsa-vm/prepare.sh" "$kernel_version")
[ "${#boot[@]}" -eq 2 ] || exit 125
kernel=${boot[0]}
initramfs=${boot[1]}

run=$(mktemp -d "${TMPDIR:-/tmp}/sonvue-alsa-vm.XXXXXX")
mkdir -p "$run/results/in" "$run/results/out"
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  [ -n "$qemu_pid" ] && wait "$qemu_pid" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The command, as a script run by the host's own bash inside the VM.
{
  printf 'cd %q || exit 125\n' "$dir"
  printf 'export PATH=%q HOME=/tmp LANG=C.UTF-8\n' "$PATH"
  for entry in "${pass[@]}"; do
    case $entry in
      *=*) printf 'export %q\n' "$entry" ;;
      *) [ -z "${!entry+set}" ] || printf 'export %s=%q\n' "$entry" "${!entry}" ;;
    esac
  done
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$run/results/in/command.sh"

shares=(-virtfs "local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap"
        -virtfs "local,path=$run/results,mount_tag=results,security_model=none,multidevs=remap")
# What the VM shows at host paths, a folder before those inside it (see init): the trees the
# tests read scripts and data from, then the writable shares.
mounts=("tree $root")
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
[ -d "$source_dir" ] && mounts+=("tree $(cd "$source_dir" && pwd)")
n=0
for folder in "$dir" "${writable[@]}"; do
  folder=$(cd "$folder" && pwd)
  shares+=(-virtfs "local,path=$folder,mount_tag=rw$n,security_model=none,multidevs=remap")
  mounts+=("rw$n $folder")
  n=$((n + 1))
done
printf '%s\n' "${mounts[@]}" | LC_ALL=C sort -s -k2 >"$run/results/in/mounts"

accel=(-accel tcg)
# KVM runs Debian's stock kernel only on the processor's own virtualisation (kvm_intel, kvm_amd):
# a paravirtual KVM (kvm_pvm, as some sandboxes have) takes only kernels built for it, and stalls
# this one before its first line.
if [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then
  accel=(-accel kvm -accel tcg)
fi
: >"$run/results/out/stdout"
: >"$run/results/out/stderr"
start_ms=$(( $(date +%s%N) / 1000000 ))
# The console goes to a log file: it is shown only when the VM itself fails.
qemu-system-x86_64 -nodefaults -no-user-config -display none -no-reboot \
  "${accel[@]}" -cpu max -m 2048 -smp 2 \
  -kernel "$kernel" -initrd "$initramfs" -append "console=ttyS0 quiet panic=-1" \
  -serial "file:$run/console.log" "${shares[@]}" </dev/null &
qemu_pid=$!

# The command's output as it comes.
tail -n +1 -f --pid="$qemu_pid" "$run/results/out/stdout" &
tail -n +1 -f --pid="$qemu_pid" "$run/results/out/stderr" >&2 &

timed_out=
deadline=$(( $(date +%s) + timeout ))
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    timed_out=1
    kill "$qemu_pid" 2>/dev/null
    break
  fi
  sleep 0.2
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=
wait  # the two tails end with QEMU
elapsed_ms=$(( $(date +%s%N) / 1000000 - start_ms ))

out=$run/results/out
if [ -n "$timed_out" ]; then
  echo "alsa-vm: stopped the VM after $timeout s" >&2
  exit 124
fi
if [ ! -f "$out/status" ]; then
  echo "alsa-vm: the VM ended without the command's exit status; its console:" >&2
  tail -n 40 "$run/console.log" >&2
  [ -f "$out/vm-error" ] && cat "$out/vm-error" >&2
  exit 125
fi
printf 'alsa-vm: kernel %s ready after %s s (guest clock), whole run %d.%d s\n' \
  "$kernel_version" "$(cat "$out/ready-seconds")" $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100)) >&2
exit "$(cat "$out/status")"
