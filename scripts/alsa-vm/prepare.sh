#!/usr/bin/env bash
# Makes the ALSA test VM's boot files ready in a cache folder and prints the cache folder's
# kernel and initramfs paths, one per line:
#   scripts/alsa-vm/prepare.sh [KERNEL]
#     KERNEL  6.1 (default): Debian 12's own kernel; 6.12: Debian 12's build of the 6.12 LTS kernel
# Debian's kernel package is downloaded (never installed) and unpacked into the cache; the
# initramfs holds busybox, our init and only the kernel modules the VM needs, uncompressed so the
# emulated CPU never decompresses them. Both are made once and made again when the kernel package,
# the init or this script changes. Each kernel has a folder of its own in the cache.
# Cache: $SONVUE_ALSA_VM_CACHE, or ~/.cache/sonvue-alsa-vm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
series=${1:-6.1}
# The meta package that points at the newest kernel of each series.
case $series in
  6.1) meta=linux-image-amd64 ;;
  6.12) meta=linux-image-6.12-amd64 ;;
  *) echo "alsa-vm: no kernel $series (6.1 or 6.12)" >&2; exit 2 ;;
esac
base=${SONVUE_ALSA_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sonvue-alsa-vm}
cache=$base/$series
mkdir -p "$cache"
# Kernels were once kept at the top of the cache.
rm -rf "$base"/linux-image-* "$base"/initramfs-* "$base/.checked"

# The modules the init loads (those built into a kernel are left out); their dependencies come
# along.
modules=(virtio_pci 9pnet_virtio 9p overlay snd-seq snd-seq-dummy snd-virmidi
         dummy_hcd configfs libcomposite usb_f_midi usb_f_fs snd-usb-audio snd-seq-midi)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Another run may be preparing the same cache right now.
exec 9>"$cache/.lock"
flock 9

# The versioned package the meta package points at, e.g. linux-image-6.1.0-58-amd64; none when
# it is of another series (the meta package of a later Debian).
kernel_package() {
  apt-cache depends "$meta" 2>/dev/null |
    awk -v want="linux-image-$series." '/Depends: linux-image-[0-9]/ && index($2, want) == 1 {print $2; exit}'
}
cached_package() { ls -d "$cache"/linux-image-*/ 2>/dev/null | tail -1 | xargs -r basename; }
# Asking apt takes seconds: a cached kernel checked within the last day is taken as it is.
checked=$cache/.checked
if [ -n "$(find "$checked" -mmin -1440 2>/dev/null)" ] && [ -n "$(cached_package)" ]; then
  package=$(cached_package)
  version=
else
  package=$(kernel_package)
  if [ -z "$package" ]; then
    "${as_root[@]}" apt-get update -qq >&2 || true
    package=$(kernel_package)
  fi
  if [ -z "$package" ]; then
    # No package lists (offline): take the kernel already in the cache, if any.
    package=$(cached_package)
    [ -n "$package" ] || { echo "alsa-vm: cannot find Debian's $meta package of $series" >&2; exit 1; }
  fi
  version=$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ {print $2; exit}')
fi
unpacked=$cache/$package
stamp=$unpacked/.package-version
if [ ! -f "$stamp" ] || { [ -n "$version" ] && [ "$(cat "$stamp")" != "$version" ]; }; then
  echo "alsa-vm: fetching $package $version (once)" >&2
  download=$(mktemp -d "$cache/download.XXXXXX")
  (cd "$download" && apt-get download -qq "$package" 2>/dev/null) ||
    (cd "$download" && apt-get download "$package" >&2)
  # Kernels of earlier versions are of no more use.
  rm -rf "$unpacked" "$cache"/linux-image-* "$cache"/initramfs-*
  dpkg-deb -x "$download"/*.deb "$unpacked"
  rm -rf "$download"
  kver=$(basename "$(ls -d "$unpacked"/lib/modules/*/)")
  # The package ships no modules.dep (its install scripts make it): make it here.
  busybox depmod -b "$unpacked" "$kver"
  echo "$version" >"$stamp"
fi
[ -z "$version" ] || touch "$checked"
kver=$(basename "$(ls -d "$unpacked"/lib/modules/*/)")
kernel=$unpacked/boot/vmlinuz-$kver
# Decompressing the kernel takes seconds under emulation at every boot; QEMU boots the
# uncompressed one (PVH entry) directly, so unpack it here once: the xz (6.1) or zstd (6.12) stream
# inside the bzImage.
elf=$unpacked/vmlinux
if [ ! -s "$elf" ]; then
  for format in '\xfd7zXZ\x00 xz' '\x28\xb5\x2f\xfd zstd'; do
    offset=$(LC_ALL=C grep -obUaP "${format% *}" "$kernel" | head -1 | cut -d: -f1 || true)
    [ -n "$offset" ] || continue
    # The size the bzImage appends after the stream makes the tool fail once it has written all.
    tail -c +$((offset + 1)) "$kernel" | "${format#* }" -dc >"$elf.new" 2>/dev/null || true
    if [ "$(head -c 4 "$elf.new" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then mv "$elf.new" "$elf"; fi
    rm -f "$elf.new"
    break
  done
fi
[ -s "$elf" ] && kernel=$elf
initramfs=$cache/initramfs-$kver.cpio.gz

if [ ! -f "$initramfs" ] || [ "$initramfs" -ot "$stamp" ] || [ "$initramfs" -ot "$here/init" ] ||
   [ "$initramfs" -ot "$0" ]; then
  echo "alsa-vm: making the initramfs for $kver" >&2
  tree=$(mktemp -d "$cache/initramfs.XXXXXX")
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree"/{bin,dev,proc,sys,lower,scratch,newroot,whole,results} "$tree/lib/modules/$kver"
  cp /bin/busybox "$tree/bin/busybox"
  for applet in $(busybox --list); do
    [ -e "$tree/bin/$applet" ] || ln -s busybox "$tree/bin/$applet"
  done
  cp "$here/init" "$tree/init"
  chmod 755 "$tree/init"
  moddir=$unpacked/lib/modules/$kver
  cp "$moddir/modules.builtin" "$tree/lib/modules/$kver/"
  needed=()
  for module in "${modules[@]}"; do
    pattern="/${module//[-_]/[-_]}\.ko"
    grep -qE "$pattern\$" "$moddir/modules.builtin" && continue
    line=$(grep -E "$pattern(\.xz)?:" "$moddir/modules.dep") ||
      { echo "alsa-vm: no module $module in $package" >&2; exit 1; }
    needed+=(${line/:/})
  done
  # Compressed modules (6.12's are xz) go in as plain ones, and modules.dep names them so.
  for file in $(printf '%s\n' "${needed[@]}" | sort -u); do
    plain=${file%.xz}
    mkdir -p "$tree/lib/modules/$kver/$(dirname "$file")"
    if [ "$plain" != "$file" ]; then
      xz -dc "$moddir/$file" >"$tree/lib/modules/$kver/$plain"
    else
      cp "$moddir/$file" "$tree/lib/modules/$kver/$file"
    fi
    grep "^$file:" "$moddir/modules.dep" | sed 's/\.ko\.xz/.ko/g' >>"$tree/lib/modules/$kver/modules.dep"
  done
  (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$initramfs.new"
  mv "$initramfs.new" "$initramfs"
fi
echo "$kernel"
echo "$initramfs"
