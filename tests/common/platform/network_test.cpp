#include "platform/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "run_process.h"
#include "support/temp_dir.h"

namespace {

// The probe moves itself into a new, empty network namespace and reports what the check says
// as interfaces come up there: only loopback, an addressed interface without carrier, and the
// same interface running.
TEST(NetworkAccess, NeedsARunningInterfaceOtherThanLoopback) {
  if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0 && access("/usr/bin/ip", X_OK) != 0) {
    GTEST_SKIP() << "the ip tool (iproute2) is not installed";
  }
  testing_support::TempDir scratch;
  auto const result = platform_test::runProcess(PLATFORM_PROBE, {"netns"}, scratch);
  ASSERT_TRUE(result.started);
  if (result.exitCode == 77) GTEST_SKIP() << "cannot create a network namespace here: " << result.err;
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "loopback=0\nno-carrier=0\nrunning=1\n");
}

}  // namespace
