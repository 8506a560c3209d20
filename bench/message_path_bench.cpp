// Throughput of MIDIInput1_Message: messages from the in-memory keyboard through the path to the
// in-memory synth, with Qt's real event pump behind every yield.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "path_rig.h"
#include "pumping_host.h"
#include "traffic.h"

namespace {

constexpr std::size_t kBatch = 1000;
constexpr std::size_t kSysExSize = 64 * 1024;

// One iteration plays a batch and drains it; bookkeeping between batches is not timed.
void playBatches(benchmark::State& state, bench::PathRig& rig, const std::vector<std::string>& batch) {
  for (auto _ : state) {
    rig.playAndDrain(batch);
    state.PauseTiming();
    if (const std::size_t got = rig.takeForwardedCount(); got != batch.size()) {
      state.SkipWithError(("forwarded " + std::to_string(got) + " of " + std::to_string(batch.size())).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

void BM_ChannelMessages_DisplayOff(benchmark::State& state) {
  bench::PumpingHost host;
  bench::PathRig rig(host);
  playBatches(state, rig, bench::channelMessages(kBatch));
}
BENCHMARK(BM_ChannelMessages_DisplayOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SysEx64KiB(benchmark::State& state) {
  bench::PumpingHost host;
  bench::PathRig rig(host);
  playBatches(state, rig, std::vector<std::string>(16, bench::sysEx(kSysExSize)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 16 * kSysExSize));
}
BENCHMARK(BM_SysEx64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The program's own pump is QApplication's; without a display it runs on the offscreen platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
