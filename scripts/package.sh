#!/usr/bin/env bash
# Builds the Debian package sonvue_<version>_<arch>.deb into the top folder of the source tree:
# installs what is missing, builds the program alone (Release, no tests) into build-package/
# (SONVUE_PACKAGE_BUILD_DIR), and has CPack pack what the install rules install.
#   scripts/package.sh  &&  sudo apt install ./sonvue_*.deb
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${SONVUE_PACKAGE_BUILD_DIR:-$root/build-package}

echo "Checking the Debian packages needed to build"
"$root/scripts/install-deps.sh"
echo "Configuring $build (Release, without tests)"
cmake_configure "$build" Release -DSONVUE_BUILD_TESTS=OFF
echo "Building the program"
cmake_build "$build" sonvue
echo "Packing"
rm -f "$build"/sonvue_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(cd "$build" && ls sonvue_*.deb)
mv -f "$build/$deb" "$root/$deb"
echo "$root/$deb"
