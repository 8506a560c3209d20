# The Debian package, built by CPack from the install rules (scripts/package.sh):
#   cpack -G DEB  ->  sonvue_<version>_<arch>.deb
# dpkg-shlibdeps (package dpkg-dev) computes the run-time dependencies from the installed binary.

# cpack and `make install` install what is built; they do not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonvue)
set(CPACK_PACKAGE_VENDOR "The Sonvue developers")
set(CPACK_PACKAGE_CONTACT "The Sonvue developers <developers@sonvue.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI monitor and pass-through")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://sonvue.org/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# It runs on the ALSA sequencer, which every Linux desktop has; JACK is one choice among others.
# Qt's X11 platform comes with libqt6gui6; a Wayland session without XWayland needs Qt's Wayland
# platform, which apt installs with the recommendations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "alsa-utils, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, a2jmidid, qsynth | fluidsynth")
# The long description; CPack puts the summary above it as the synopsis and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sonvue takes what a MIDI input device plays (a keyboard, say) and passes it
on to a MIDI output device (a synth), without losing, reordering or doubling
a message. On the way it can drop a Note On for a key that is already
sounding, drop General MIDI, Roland GS and Yamaha XG reset messages, and show
every message as a line of hex bytes.
.
It works with the ALSA sequencer, or with a running JACK server.")

include(CPack)
