// The message path inside the real main window: Form1's event pump and its Text1, over the
// in-memory backend. And the cost of one display line at two fillings of Text1.

#include <benchmark/benchmark.h>

#include "form1_rig.h"
#include "play_batches.h"
#include "traffic.h"

namespace {

void BM_Form1_ChannelMessages(benchmark::State& state) {
  const bool display = state.range(0) != 0;
  bench::Form1Rig rig(display);
  // A program that has run a while shows a full display: appending then also drops a line.
  if (display) rig.fillDisplay(DisplayTextBox::kMaximumLines);
  bench::playBatches(state, rig.backend, bench::channelMessages(1000));
}
BENCHMARK(BM_Form1_ChannelMessages)->ArgName("display")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Form1_SysEx64KiB(benchmark::State& state) {
  bench::Form1Rig rig(false);
  bench::playBatches(state, rig.backend, std::vector<std::string>(16, bench::sysEx(64 * 1024)));
}
BENCHMARK(BM_Form1_SysEx64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// One display line appended to Text1 holding about `lines` lines, and put into the text at once
// (a flush per line: the dearest case, as when single notes come slowly). Below the maximum the text is
// refilled every kRefillEvery lines so that its size stays near `lines`; at the maximum it stays
// there by itself.
void BM_Form1_AppendLine(benchmark::State& state) {
  constexpr int kRefillEvery = 100;
  const int lines = static_cast<int>(state.range(0));
  bench::Form1Rig rig(true);
  rig.fillDisplay(lines);
  int appended = 0;
  for (auto _ : state) {
    rig.form().appendDisplayLine("90 3C 64");
    rig.text1().flushPendingLines();
    if (++appended == kRefillEvery && lines < DisplayTextBox::kMaximumLines) {
      state.PauseTiming();
      rig.fillDisplay(lines);
      appended = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Form1_AppendLine)->ArgName("lines")->Arg(1000)->Arg(DisplayTextBox::kMaximumLines)->Unit(benchmark::kMicrosecond);

}  // namespace
