// Throughput of MIDIInput1_Message alone: messages from the in-memory keyboard through the path to
// the in-memory synth, with Qt's real event pump behind every yield but no window.

#include <benchmark/benchmark.h>

#include "play_batches.h"
#include "tests/support/path_fixture.h"
#include "traffic.h"

namespace {

//! The path with the display off.
struct PathRig : sonvue_test::PathFixture {
  PathRig() { host.inputShown = false; }
};

void BM_Path_ChannelMessages_DisplayOff(benchmark::State& state) {
  PathRig rig;
  bench::playBatches(state, rig.backend, bench::channelMessages(1000));
}
BENCHMARK(BM_Path_ChannelMessages_DisplayOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Path_SysEx64KiB(benchmark::State& state) {
  PathRig rig;
  bench::playBatches(state, rig.backend, std::vector<std::string>(16, bench::sysEx(64 * 1024)));
}
BENCHMARK(BM_Path_SysEx64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
