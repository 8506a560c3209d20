#include <gtest/gtest.h>

#include <QCoreApplication>

// Port and message-path tests need an event loop for the queued Message and Error events.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
