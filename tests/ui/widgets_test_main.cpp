#include <gtest/gtest.h>

#include <QApplication>

// Window and dialog tests need a widgets application (ctest runs them on the offscreen platform).
// Listing the tests, as test discovery does at build time, needs none and must work without a display.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
