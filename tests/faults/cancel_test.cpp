// A cancelled update stops at once: Ctrl-C while a slow 40 MB download runs ends the updater
// within a second or so, with status 1, the installed folder as it was, and nothing left in
// the staging folder. (Without a terminal to ask on, the terminal window cancels at once.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;

constexpr std::size_t kLargeFile = std::size_t{40} << 20;

TEST(Cancel, CtrlCDuringASlowDownloadEndsTheUpdaterAtOnceAndLeavesNothingStaged) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  Tree installed;
  addFile(installed, "liblauncher.so", randomBytes(20000, 51), true);
  Sandbox::install(installed, "1", sandbox.launcherFolder());
  auto const before = snapshotFolder(sandbox.launcherFolder());

  Tree published;
  addFile(published, "liblauncher.so", randomBytes(30000, 52), true);
  addFile(published, "data/large.bin", randomBytes(kLargeFile, 53));
  std::string const productUrl = publishProduct(
      service, releaseOf(serveManifest(service, describeRelease(service, published, false), "/2.json"), "2"));
  // About 1.3 MB/s: the large file alone would take half a minute.
  service.pace(64 * 1024, std::chrono::milliseconds(50));

  auto running = sandbox.start(productUrl);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->waitForLine("  Downloading update files..."));
  // A blob is staged under its SHA-1 with ".part" while it arrives.
  std::string const staged =
      sandbox.staging() + "/" + testing_support::sha1Hex(published.at("data/large.bin").contents) + ".part";
  // Well into the download.
  for (int i = 0; i < 200 && (!std::filesystem::exists(staged) || std::filesystem::file_size(staged) < (1u << 20));
       ++i) {
    running->pause(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(staged));

  auto const interrupted = std::chrono::steady_clock::now();
  running->interrupt();
  Outcome const outcome = running->finish();
  auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
  std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;

  std::printf("the updater ended %.3f s after Ctrl-C\n", took);
  EXPECT_LT(took, 1.5) << context;
  EXPECT_EQ(outcome.status, 1) << context;
  EXPECT_NE(outcome.err.find("Cancelling the update...\n"), std::string::npos) << context;
  EXPECT_NE(outcome.log.find("User requested to abort trovel update during downloads"), std::string::npos) << context;
  EXPECT_NE(outcome.log.find("The update was cancelled."), std::string::npos) << context;
  EXPECT_EQ(outcome.err.find("Unable to update"), std::string::npos) << "no failure message after a cancel\n"
                                                                     << context;
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), before);
  EXPECT_FALSE(std::filesystem::exists(sandbox.staging())) << "nothing staged is kept";
  EXPECT_LT(
      service.requestCount("/blobs/" + testing_support::sha1Hex(published.at("data/large.bin").contents) + ".raw"), 2u)
      << "an aborted download is not tried again";
}

}  // namespace
}  // namespace faults
