#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "messages/ui_event_loop.h"

int main(int argc, char** argv) {
  // The program's own pump is QApplication's; without a display it runs on the offscreen platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  chooseQtEventLoop();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
