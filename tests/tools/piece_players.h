#pragma once

// Plays the demo piece out of a port "out" of a client of ours, round after round in the piece's
// time, from the first beat once the port has a connection, until SIGINT or SIGTERM. Each
// returns the tool's exit status; a failure is printed on stderr.

#include "demo_piece.h"

#include <string>

namespace sonvue_test {

//! On the running JACK server (never starts one): 0 when stopped, 1 when the client could not be
//! made, 4 when the server went away.
int playOnJack(const Piece& piece, const std::string& clientName);

//! On the ALSA sequencer: 0 when stopped, 1 when the client could not be made or a message not
//! sent.
int playOnAlsa(const Piece& piece, const std::string& clientName);

}  // namespace sonvue_test
