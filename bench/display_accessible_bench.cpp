// A screen reader's review of a full display, line by line: each step asks the display's text
// for the line at the next line's start, as a reader does at each press of the down arrow.
// Against the same question answered by Qt's own text interface, which builds the whole text.

#include <benchmark/benchmark.h>

#include <QAccessible>

#include "form1_rig.h"

namespace {

void BM_Display_LineStep(benchmark::State& state) {
  const bool qtsOwnAnswer = state.range(0) == 0;
  bench::Form1Rig rig(true);
  rig.fillDisplay(DisplayTextBox::kMaximumLines);
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&rig.text1())->textInterface();
  const int characters = text->characterCount();
  int offset = characters / 2;  // from the middle of the display on, round again at its end
  for (auto _ : state) {
    int start = 0;
    int end = 0;
    const QString line =
        qtsOwnAnswer ? text->QAccessibleTextInterface::textAtOffset(offset, QAccessible::LineBoundary, &start, &end)
                     : text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
    benchmark::DoNotOptimize(line);
    offset = end < characters ? end : 0;
  }
}
BENCHMARK(BM_Display_LineStep)->ArgName("own")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
