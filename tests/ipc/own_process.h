// Runs a test case's body in a child process forked from the test program. The messaging layer
// starts (ipc::Init) and stops (ipc::Shutdown) once per process, so a case that needs its own
// start and stop gets a process of its own, whether ctest runs the cases one per process or the
// whole suite runs in one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace ipc_test {

// Passes when `body` ran in the child without a failure and the child ended with code 0 (a
// sanitizer's report at the child's exit fails it too). The child's failures are printed by it.
template <typename Body>
void RunInOwnProcess(Body&& body) {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace ipc_test
