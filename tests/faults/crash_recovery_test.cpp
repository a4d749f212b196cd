// The updater killed with SIGKILL at random moments of an update, while it downloads and while
// it applies the operations: a ".version" file never claims the new release before all of it is
// in place, and the next run always brings the folder exactly to the release (contents,
// executable bits, links, empty folders), leaving nothing of the interrupted run behind.
//
// The moments come from a generator whose seed is printed; STONEWICK_FAULT_SEED=<seed> repeats
// them: shares of the download phase (whose length the first, uninterrupted run measures) and
// operations of the apply phase.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;
using Clock = std::chrono::steady_clock;

constexpr int kShards = 6;
constexpr int kKillsPerShard = 5;
// Moments that come too late (the run already ended) are replaced, up to this many times.
constexpr int kSpareMoments = 5;

constexpr char kDownloading[] = "  Downloading update files...";
constexpr char kApplying[] = "  Updating...";
constexpr std::chrono::microseconds kFinishingPause{10000};

std::string assetName(int i) { return "assets/" + std::to_string(i % 8) + "/file" + std::to_string(i) + ".dat"; }

std::string asset(int i, unsigned seed) {
  return i % 2 == 0 ? randomText(3000 + static_cast<std::size_t>(i) * 97, seed)
                    : randomBytes(2000 + static_cast<std::size_t>(i) * 61, seed);
}

// The installed release "1".
Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(1200000, 11), true);
  for (int i = 0; i < 80; ++i) addFile(tree, assetName(i), asset(i, 100 + static_cast<unsigned>(i)));
  addFile(tree, "bin/run.sh", "#!/bin/sh\necho run\n");
  addFile(tree, "plugins", "a file where the new release has a folder");
  addFile(tree, "config/settings.ini", randomText(500, 12));
  addFile(tree, "old/lib/legacy.so", randomBytes(100000, 13), true);
  addDirectory(tree, "old/empty");
  addLink(tree, "current", "old/lib/legacy.so");
  return tree;
}

// The published release "2": a large raw file, large compressed ones (decompressed in place
// while the operations run), assets kept, changed, added and removed, an executable bit turned
// on, a file turned into a folder and a folder into a file, links, empty folders.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(1000000, 21), true);
  addFile(tree, "bin/helper", randomText(200000, 22), true);
  addFile(tree, "assets/big.pak", randomText(1000000, 23));
  for (int i = 0; i < 160; ++i) {
    unsigned const seed = i < 40 ? 100 + static_cast<unsigned>(i) : 300 + static_cast<unsigned>(i);
    addFile(tree, assetName(i), asset(i, seed));
  }
  addFile(tree, "bin/run.sh", "#!/bin/sh\necho run\n", true);
  addFile(tree, "plugins/a.so", randomBytes(30000, 24), true);
  addFile(tree, "plugins/b.txt", randomText(20000, 25));
  addFile(tree, "config", "key=value\n");
  addDirectory(tree, "cache/empty");
  addDirectory(tree, "logs");
  addLink(tree, "current", "liblauncher.so");
  addLink(tree, "assets/latest", "0/file8.dat");
  return tree;
}

unsigned baseSeed() {
  if (char const* given = std::getenv("STONEWICK_FAULT_SEED"))
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class CrashRecovery : public testing::TestWithParam<int> {};

TEST_P(CrashRecovery, NextRunCompletesTheReleaseAfterAKill) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  int const shard = GetParam();
  unsigned const base = baseSeed();
  std::mt19937 moments(base + static_cast<unsigned>(shard));
  std::cout << "kill moments of shard " << shard << " from seed " << base + static_cast<unsigned>(shard)
            << " (STONEWICK_FAULT_SEED=" << base << " repeats them)" << std::endl;
  RecordProperty("seed", std::to_string(base));

  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  // Runs that are to be killed get a service slow enough that an update lasts about a second,
  // most of it downloading; the runs after them get the full speed.
  auto const slow = [&service] { service.pace(16 * 1024, std::chrono::milliseconds(10)); };
  auto const fast = [&service] { service.pace(0, std::chrono::microseconds(0)); };

  Tree const installed = installedTree();
  Tree const published = publishedTree();
  std::string const productUrl = publishProduct(
      service, releaseOf(serveManifest(service, describeRelease(service, published, true), "/2.json"), "2"));
  testing_support::TempDir expectedFolder;
  Sandbox::install(published, "2", expectedFolder.path());
  auto const expected = snapshotFolder(expectedFolder.path());
  std::string const versionFile = sandbox.launcherFolder() + "/.version";

  // One uninterrupted run measures the download phase and counts the operations.
  slow();
  Sandbox::install(installed, "1", sandbox.launcherFolder());
  std::unique_ptr<RunningUpdater> first = sandbox.start(productUrl);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->waitForLine(kDownloading));
  Clock::time_point const downloading = Clock::now();
  ASSERT_TRUE(first->waitForLine(kApplying));
  Clock::time_point const applying = Clock::now();
  Outcome const complete = first->finish();
  ASSERT_EQ(complete.status, 0) << complete.err << complete.log;
  ASSERT_EQ(snapshotFolder(sandbox.launcherFolder()), expected);
  std::size_t const operations = operationsLogged(complete.log);
  double const downloadTime = secondsBetween(downloading, applying);
  std::cout << "uninterrupted: " << downloadTime << " s downloading, then " << operations << " operations" << std::endl;
  ASSERT_GT(operations, 100u);

  int landed = 0;
  int tried = 0;
  int recovered = 0;
  int duringDownloads = 0;
  int duringOperations = 0;
  int afterOperations = 0;
  int finishing = 0;
  for (int attempt = 0; landed < kKillsPerShard && attempt < kKillsPerShard + kSpareMoments; ++attempt) {
    // A moment that came too late is replaced by one of the same kind. While downloading, a
    // moment is a random share of the phase's length; while applying, the start of a random
    // operation, which the log shows; while finishing, a random pause of up to 10 ms after the
    // last operation started (the flushes, the clean-up and the version file follow it).
    int const kind = (shard + landed) % 3;  // 0: downloading, 1: applying, 2: finishing
    double const fraction = std::uniform_real_distribution<double>(0.0, 1.0)(moments);
    auto const delay = std::chrono::microseconds(
        static_cast<long long>(fraction * (kind == 0 ? downloadTime * 1e6 : kFinishingPause.count())));
    auto const operation = static_cast<std::size_t>(fraction * static_cast<double>(operations));
    std::string const label = "kill " + std::to_string(attempt) +
                              (kind == 0   ? ", downloading + " + std::to_string(delay.count()) + " us"
                               : kind == 1 ? ", applying, at operation " + std::to_string(operation)
                                           : ", finishing, last operation + " + std::to_string(delay.count()) + " us");
    SCOPED_TRACE(label);

    Sandbox::install(installed, "1", sandbox.launcherFolder());
    slow();
    std::unique_ptr<RunningUpdater> running = sandbox.start(productUrl);
    ASSERT_TRUE(running);
    if (kind == 0) {
      ASSERT_TRUE(running->waitForLine(kDownloading));
      running->pause(delay);
    } else {
      ASSERT_TRUE(running->waitForLine(kApplying));
      (void)running->waitForOperations(kind == 1 ? operation + 1 : operations);
      if (kind == 2) running->pause(delay);
    }
    running->kill();
    Outcome const killed = running->finish();
    ++tried;
    if (killed.signal != SIGKILL) {
      // It had ended already; the update is complete and this moment is replaced.
      EXPECT_EQ(killed.status, 0) << killed.err << killed.log;
      EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), expected);
      std::cout << label << ": the run had ended" << std::endl;
      continue;
    }
    ++landed;
    std::size_t const started = operationsLogged(killed.log);
    (started == 0 ? duringDownloads : started < operations ? duringOperations : afterOperations) += 1;
    if (kind == 2) ++finishing;

    // The version file is the old one, none (the operations remove it, as it is not part of
    // the release, until it is written anew), or the new one with all of the release in place.
    std::optional<std::string> const version = contentsOf(versionFile);
    ASSERT_TRUE(!version || version == "1" || version == "2") << *version;
    if (version == "2") {
      EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), expected)
          << "a version file claims a release that is not there";
    }

    fast();
    Outcome const next = sandbox.run(productUrl);
    bool const exact = next.status == 0 && snapshotFolder(sandbox.launcherFolder()) == expected;
    EXPECT_EQ(next.status, 0) << next.err << next.log;
    EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), expected);
    EXPECT_FALSE(std::filesystem::exists(sandbox.staging())) << "the staging folder is removed after the update";
    std::cout << label << ": " << started << " of " << operations << " operations started, version file "
              << (version ? "\"" + *version + "\"" : std::string("none")) << ", next run "
              << (exact ? "completed the release" : "FAILED") << std::endl;
    if (exact) ++recovered;
  }
  std::cout << "shard " << shard << ": " << tried << " moments tried, " << landed << " kills landed ("
            << duringDownloads << " while downloading, " << duringOperations << " during the operations, "
            << afterOperations << " after the last one started, " << finishing << " of them aimed there), " << recovered
            << " recovered" << std::endl;
  EXPECT_EQ(landed, kKillsPerShard) << "too many moments came after the run had ended";
  EXPECT_EQ(recovered, landed);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashRecovery, testing::Range(0, kShards),
                         [](testing::TestParamInfo<int> const& info) { return "Shard" + std::to_string(info.param); });

}  // namespace
}  // namespace faults
