#pragma once

// The demo piece as its text gives it (scripts/demo/piece.txt): a tempo, the length of one round
// and the messages of a round, each at its time.

#include <optional>
#include <string>
#include <vector>

namespace sonvue_test {

struct TimedMessage {
  double beat = 0;  // quarter notes from the start of the round
  std::vector<unsigned char> bytes;
};

struct Piece {
  double tempo = 0;   // quarter notes a minute
  double length = 0;  // of one round, in quarter notes
  std::vector<TimedMessage> messages;  // in playing order, none later than `length`

  double secondsPerBeat() const { return 60.0 / tempo; }
};

//! Reads a piece; nullopt, with the reason and its line in `error`, when the text is not one.
std::optional<Piece> readPiece(const std::string& path, std::string& error);

}  // namespace sonvue_test
