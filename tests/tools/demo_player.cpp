// sonvue-demo-player: plays the demo piece (scripts/demo/piece.txt) out of its port "out", round
// after round in the piece's own time, on the MIDI system given. It starts at the first beat
// once its port has a connection and plays until SIGINT or SIGTERM.
//
//   demo_player --system alsa|jack [--name NAME] PIECE
//     --system    the ALSA sequencer or the running JACK server (never starts one)
//     --name      client name (default "Demo piece")
//
// Exit: 0 stopped, 1 usage, piece or set-up error, 4 the JACK server went away.

#include "demo_piece.h"
#include "piece_players.h"
#include "tests/support/jack_client.h"
#include "tests/support/tool_options.h"

#include <cstdio>

namespace {

int usage() {
  std::fprintf(stderr, "usage: demo_player --system alsa|jack [--name NAME] PIECE\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string system, name = "Demo piece";
  std::vector<std::string> files;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv, {ToolOption::text("system", system), ToolOption::text("name", name)},
                                    &files) ||
      files.size() != 1 || (system != "alsa" && system != "jack"))
    return usage();
  std::string error;
  const auto piece = sonvue_test::readPiece(files.front(), error);
  if (!piece) {
    std::fprintf(stderr, "demo-player: %s\n", error.c_str());
    return 1;
  }
  sonvue_test::stopOnSignals();
  return system == "jack" ? sonvue_test::playOnJack(*piece, name) : sonvue_test::playOnAlsa(*piece, name);
}
