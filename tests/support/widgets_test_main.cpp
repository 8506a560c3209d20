#include <gtest/gtest.h>

#include <QApplication>

// Window and dialog tests need a widgets application: the ui tests run it on the offscreen
// platform, the wm tests on Xvfb with a window manager (run_with_window_manager.sh). Listing the
// tests, as test discovery does at build time, needs none and must work without a display.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
