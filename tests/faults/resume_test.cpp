// The updater killed while it downloads a large release: the next run downloads only what is
// missing (a blob staged whole is kept, a partial one continued), and with a server that
// ignores ranges it still completes the release, downloading each partial blob again whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;
using Clock = std::chrono::steady_clock;

constexpr char kDownloading[] = "  Downloading update files...";
constexpr char kApplying[] = "  Updating...";
constexpr int kBlobs = 12;
constexpr std::size_t kBlobSize = 1 << 20;
// The network queue's transfers at once: each may have been running at the kill.
constexpr std::uint64_t kTransfers = 6;

Tree releaseTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(kBlobSize, 1), true);
  for (int i = 1; i < kBlobs; ++i) addFile(tree, "data/" + std::to_string(i) + ".pak", randomBytes(kBlobSize, 1 + i));
  return tree;
}

// What an interrupted run left in the staging folder: bytes of whole blobs, and of partial ones.
struct Staged {
  std::uint64_t whole = 0;
  std::uint64_t partial = 0;
  std::size_t partials = 0;
};

Staged stagedIn(std::string const& folder) {
  Staged staged;
  for (auto const& [name, size] : fileSizes(folder)) {
    bool const isPartial = name.size() > 5 && name.substr(name.size() - 5) == ".part";
    (isPartial ? staged.partial : staged.whole) += size;
    staged.partials += isPartial ? 1 : 0;
  }
  return staged;
}

// What the service has sent once the answers to a killed client have noticed it is gone (each
// sends at most one more piece into the closed connection).
std::uint64_t settledBytesSent(FaultyService const& service) {
  std::uint64_t sent = service.bytesSent("/blobs/");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t const now = service.bytesSent("/blobs/");
    if (now == sent) return sent;
    sent = now;
  }
}

struct Case {
  char const* name;
  bool ignoreRanges;
};

class Resume : public testing::TestWithParam<Case> {};

TEST_P(Resume, TheNextRunDownloadsOnlyWhatIsMissing) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  Case const& c = GetParam();
  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  service.ignoreRanges(c.ignoreRanges);
  Tree const published = releaseTree();
  std::string const productUrl = publishProduct(
      service, releaseOf(serveManifest(service, describeRelease(service, published, false), "/2.json"), "2"));
  testing_support::TempDir expectedFolder;
  Sandbox::install(published, "2", expectedFolder.path());
  Tree installed;
  addFile(installed, "liblauncher.so", "old", true);

  // A paced service: the downloads take about two seconds, which the kill cuts in half.
  service.pace(16 * 1024, std::chrono::milliseconds(10));
  Sandbox::install(installed, "1", sandbox.launcherFolder());
  std::unique_ptr<RunningUpdater> running = sandbox.start(productUrl);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->waitForLine(kDownloading));
  running->pause(std::chrono::milliseconds(900));
  running->kill();
  Outcome const killed = running->finish();
  ASSERT_EQ(killed.signal, SIGKILL) << "the run ended before the kill:\n" << killed.err << killed.log;
  std::uint64_t const total = std::uint64_t{kBlobs} * kBlobSize;
  std::uint64_t const firstRun = settledBytesSent(service);
  Staged const staged = stagedIn(sandbox.staging());
  ASSERT_GT(staged.whole + staged.partial, 0u) << "the kill came before any byte was staged";
  ASSERT_LT(staged.whole + staged.partial, total) << "the kill came after the downloads";

  service.pace(0, std::chrono::microseconds(0));
  Outcome const next = sandbox.run(productUrl);
  std::uint64_t const nextRun = service.bytesSent("/blobs/") - firstRun;

  EXPECT_EQ(next.status, 0) << next.err << next.log;
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), snapshotFolder(expectedFolder.path()));
  EXPECT_FALSE(std::filesystem::exists(sandbox.staging()));
  std::uint64_t const missing = total - staged.whole - staged.partial;
  std::cout << c.name << ": the killed run staged " << staged.whole << " bytes of whole blobs and " << staged.partial
            << " of " << staged.partials << " partial ones; the next run downloaded " << nextRun << " bytes, "
            << missing << " were missing" << std::endl;
  RecordProperty("missing", std::to_string(missing));
  RecordProperty("downloaded", std::to_string(nextRun));
  EXPECT_GE(nextRun, missing);
  EXPECT_LE(nextRun, missing + kTransfers * kBlobSize) << "at most one blob more per transfer that was running";
  if (c.ignoreRanges) {
    EXPECT_EQ(nextRun, missing + staged.partial) << "each partial blob again from zero, no whole one";
  } else {
    EXPECT_EQ(nextRun, missing) << "only the missing bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Resume, testing::Values(Case{"RangesHonoured", false}, Case{"RangesIgnored", true}),
                         [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
