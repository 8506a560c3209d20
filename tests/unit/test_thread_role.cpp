// A thread check aborts with a message that names the member and the thread it expected.
#include <gtest/gtest.h>

#include <thread>

#include "ports/thread_role.h"

using PortkitLib::ThreadRole;

namespace {

TEST(ThreadRoleDeathTest, ACheckPassesOnItsThreadAndAbortsElsewhere) {
#ifndef SONVUE_THREAD_CHECKS
  GTEST_SKIP() << "built without SONVUE_THREAD_CHECKS";
#endif
  ThreadRole ui("the UI thread");
  ui.take();
  ui.check("Port::here");
  ThreadRole other("the output thread");
  other.checkNot("Port::wait");  // a role no thread took is played nowhere
  EXPECT_DEATH(std::thread([&] { ui.check("Port::send"); }).join(),
               "Port::send called off the UI thread");
  EXPECT_DEATH(ui.checkNot("Port::waitForUi"), "Port::waitForUi called on the UI thread");
}

}  // namespace
