/*
 * Runs the linked tests with SIGPIPE ignored, so writing to a closed socket returns an error
 * instead of ending the process.
 */
#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
