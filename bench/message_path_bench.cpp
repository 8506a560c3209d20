// Throughput of MIDIInput1_Message alone: messages from the in-memory keyboard through the path to
// the in-memory synth, with Qt's real event pump behind every yield but no window.

#include <benchmark/benchmark.h>

#include "path_rig.h"
#include "play_batches.h"
#include "traffic.h"

namespace {

void BM_Path_ChannelMessages_DisplayOff(benchmark::State& state) {
  bench::PathRig rig;
  bench::playBatches(state, rig.backend, bench::channelMessages(1000));
}
BENCHMARK(BM_Path_ChannelMessages_DisplayOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Path_SysEx64KiB(benchmark::State& state) {
  bench::PathRig rig;
  bench::playBatches(state, rig.backend, std::vector<std::string>(16, bench::sysEx(64 * 1024)));
}
BENCHMARK(BM_Path_SysEx64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
