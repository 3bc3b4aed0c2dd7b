// The main of a test program whose cases share one private daemon: it starts
// the daemon before the first case, works in the daemon's work folder (so
// that the master's own fort.* files land there) and stops it after the last.
#include <gtest/gtest.h>

#include "support/daemon.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new test_support::pvm_environment(true));
  return RUN_ALL_TESTS();
}
