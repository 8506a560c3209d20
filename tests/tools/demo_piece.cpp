/*
 * Turns the text of a piece into a Piece, one line at a time: comments and outer blanks are cut
 * off, then the first word decides whether the line sets the tempo or length or adds a message.
 * The first bad line ends the reading, with its path and number in the error.
 */
#include "demo_piece.h"

#include "midi/midi_hex.h"

#include <cstdlib>
#include <fstream>

namespace sonvue_test {

namespace {

//! A number > 0 (or >= 0 with `zeroAllowed`) that fills `text`.
std::optional<double> parseNumber(const std::string& text, bool zeroAllowed) {
  // strtod must stop at the terminator, so "120x" is refused. Empty text would pass that test and
  // needs its own, and the negated comparison refuses NaN too.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value > 0 || (zeroAllowed && value == 0))) return std::nullopt;
  return value;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<Piece> readPiece(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  Piece piece;
  std::string line;
  for (int lineNo = 1; std::getline(in, line); ++lineNo) {
    auto fail = [&](const std::string& why) {
      error = path + ":" + std::to_string(lineNo) + ": " + why;
      return std::nullopt;
    };
    // Without a '#', find gives npos and substr keeps the whole line.
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // A line of one word leaves `rest` empty, which the number and hex checks below then refuse.
    const auto gap = line.find_first_of(" \t");
    const std::string head = line.substr(0, gap);
    const std::string rest = gap == std::string::npos ? "" : trimmed(line.substr(gap));

    if (head == "tempo" || head == "length") {
      const auto value = parseNumber(rest, /*zeroAllowed=*/false);
      if (!value) return fail(head + " needs a number above 0");
      (head == "tempo" ? piece.tempo : piece.length) = *value;
      continue;
    }
    // Zero can stand for "not set yet" because parseNumber refuses it for both values.
    if (piece.tempo == 0 || piece.length == 0) return fail("tempo and length come before the messages");
    const auto beat = parseNumber(head, /*zeroAllowed=*/true);
    if (!beat || *beat > piece.length) return fail("a message's time lies from 0 to the length");
    // Equal times are allowed, so the notes of a chord can share a beat.
    if (!piece.messages.empty() && *beat < piece.messages.back().beat) return fail("a message earlier than the one before");
    auto bytes = midi::parseHexBytes(rest);
    // Running status is not accepted: "90 3C 40" passes, "3C 40" does not.
    if (!bytes || bytes->empty() || bytes->front() < 0x80) return fail("a message is hex bytes starting with a status byte");
    piece.messages.push_back({*beat, std::move(*bytes)});
  }
  if (piece.messages.empty()) {
    error = path + ": no messages";
    return std::nullopt;
  }
  return piece;
}

}  // namespace sonvue_test
