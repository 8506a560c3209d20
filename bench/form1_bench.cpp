// The message path inside the real main window: Form1's event pump and its Text1, over the
// in-memory backend. And the cost of one display line at two fillings of Text1.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>

#include "form1_rig.h"
#include "messages/display_format.h"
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

// Display lines put into a full Text1 in batches of `batch`, as a flood brings them: from a flush
// per JACK period (a few hundred lines) to a flush per 40 ms at the highest rates. Each
// iteration ends with the repaint that the batch causes, so that the row holds what a line costs
// on screen, not only in the document. Time per line: see items_per_second.
void BM_Form1_AppendBatch(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  bench::Form1Rig rig(true);
  rig.fillDisplay(DisplayTextBox::kMaximumLines);
  int line = 0;
  std::string text;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i, ++line) {
      text = HexLine(0xB0, static_cast<std::int16_t>(line % 120), static_cast<std::int16_t>(line % 128));
      rig.form().appendDisplayLine(text);
    }
    rig.text1().flushPendingLines();
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_Form1_AppendBatch)->ArgName("batch")->Arg(16)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
