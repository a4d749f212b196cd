// The updater killed with SIGKILL at random moments of an update: while it downloads, applies
// the operations (to the clone beside the component folder), flushes what they wrote, and swaps
// the clone in. After each kill, a start without the update service runs the launcher core from
// a folder that is exactly the old release or exactly the new one, never a mix; a ".version" file
// never claims the new release before all of it is in place; and the next run with the service
// brings the folder exactly to the release (contents, executable bits, links, empty folders),
// leaving nothing of the interrupted run behind.
//
// The moments come from a generator whose seed is printed; STONEWICK_FAULT_SEED=<seed> repeats
// them: shares of the download phase (whose length the first, uninterrupted run measures),
// operations of the apply phase, and shares of the flush and swap phases (measured the same way).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;
using Clock = std::chrono::steady_clock;

constexpr int kShards = 6;
constexpr int kKillsPerShard = 6;
// Moments that come too late (the run already ended) are replaced, up to this many times.
constexpr int kSpareMoments = 8;

constexpr char kDownloading[] = "  Downloading update files...";
constexpr char kApplying[] = "  Updating...";
// The log lines that open the swap (the version file is written into the clone first) and
// close it.
constexpr char kVersionWritten[] = "Trovel update succeeded, writing version file to";
constexpr char kSwapped[] = "The updated folder is in place at";
// Nothing listens there: a start without the update service.
constexpr char kNoService[] = "http://127.0.0.1:9/v1/products/launcher/linux.json";

enum Phase { Downloading, Applying, Flushing, Swapping, kPhases };
char const* const kPhaseNames[] = {"downloading", "applying", "flushing", "swapping"};

std::string assetName(int i) { return "assets/" + std::to_string(i % 8) + "/file" + std::to_string(i) + ".dat"; }

std::string asset(int i, unsigned seed) {
  return i % 2 == 0 ? randomText(3000 + static_cast<std::size_t>(i) * 97, seed)
                    : randomBytes(2000 + static_cast<std::size_t>(i) * 61, seed);
}

// The installed release "1", whose launcher core answers 0.
Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", testing_support::readFile(CORE_COMPLETE), true);
  addFile(tree, "lib/payload.bin", randomBytes(1200000, 11), true);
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
// on, a file turned into a folder and a folder into a file, links, empty folders. Its launcher
// core answers 42.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", testing_support::readFile(CORE_EXIT42), true);
  addFile(tree, "lib/payload.bin", randomBytes(1000000, 21), true);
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

// What the launcher core a bootstrap ran answered; nothing when none ran.
std::optional<int> coreAnswer(std::string const& record) {
  std::optional<std::string> const text = contentsOf(record);
  if (!text) return std::nullopt;
  Json::Value value;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(*text);
  if (!Json::parseFromStream(reader, in, &value, &errors) || !value["exitCode"].isInt()) return std::nullopt;
  return value["exitCode"].asInt();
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
  Sandbox::install(installed, "1", expectedFolder.path());
  auto const old = snapshotFolder(expectedFolder.path());
  std::string const versionFile = sandbox.launcherFolder() + "/.version";

  // One uninterrupted run measures the download phase and counts the operations; a second one
  // measures the flushes (from the last operation to the version file, the first thing written
  // once they are done) and the swap (from the version file to the end of the swap).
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
  ASSERT_GT(operations, 100u);

  Sandbox::install(installed, "1", sandbox.launcherFolder());
  std::unique_ptr<RunningUpdater> second = sandbox.start(productUrl);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->waitForLine(kApplying));
  ASSERT_TRUE(second->waitForOperations(operations));
  Clock::time_point const flushing = Clock::now();
  ASSERT_TRUE(second->waitForLog(kVersionWritten));
  Clock::time_point const swapping = Clock::now();
  ASSERT_TRUE(second->waitForLog(kSwapped));
  Clock::time_point const swapped = Clock::now();
  ASSERT_EQ(second->finish().status, 0);
  // At least 5 ms: the watch of the log sees a millisecond at best, and a window a little longer
  // than the phase also reaches the moments right after it (the swap just done, the clean-up).
  auto const micros = [](Clock::time_point from, Clock::time_point to) {
    return std::max<double>(5000.0, std::chrono::duration<double, std::micro>(to - from).count());
  };
  double const downloadTime = secondsBetween(downloading, applying);
  double const phaseLength[kPhases] = {downloadTime * 1e6, 0.0, micros(flushing, swapping), micros(swapping, swapped)};
  std::cout << "uninterrupted: " << downloadTime << " s downloading, then " << operations << " operations, "
            << phaseLength[Flushing] / 1e3 << " ms flushing, " << phaseLength[Swapping] / 1e3 << " ms swapping"
            << std::endl;

  int landed = 0;
  int tried = 0;
  int held = 0;
  int landedIn[kPhases] = {};
  int offlineOld = 0;
  int offlineNew = 0;
  for (int attempt = 0; landed < kKillsPerShard && attempt < kKillsPerShard + kSpareMoments; ++attempt) {
    // A moment that came too late is replaced by one of the same kind. While downloading, a
    // moment is a random share of the phase's length; while applying, the start of a random
    // operation, which the log shows; while flushing, a random share of the time from the last
    // operation to the version file; while swapping, one of the time from the version file (the
    // first thing written once the flushes are done) to the end of the swap.
    auto const phase = static_cast<Phase>((shard + landed) % kPhases);
    double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(moments);
    // Half the swapping moments count from the end of the swap, where the old release is being
    // removed: the moments after the exchange, which the watch of the log may not tell apart.
    bool const afterSwap = phase == Swapping && fraction >= 0.5;
    if (phase == Swapping) fraction = afterSwap ? 2 * fraction - 1 : 2 * fraction;
    auto const delay = std::chrono::microseconds(static_cast<long long>(fraction * phaseLength[phase]));
    auto const operation = static_cast<std::size_t>(fraction * static_cast<double>(operations));
    std::string const label = "kill " + std::to_string(attempt) + ", " + kPhaseNames[phase] +
                              (afterSwap ? " (its end)" : "") +
                              (phase == Applying ? ", at operation " + std::to_string(operation)
                                                 : " + " + std::to_string(delay.count()) + " us");
    SCOPED_TRACE(label);

    Sandbox::install(installed, "1", sandbox.launcherFolder());
    slow();
    std::unique_ptr<RunningUpdater> running = sandbox.start(productUrl);
    ASSERT_TRUE(running);
    switch (phase) {
      case Downloading:
        ASSERT_TRUE(running->waitForLine(kDownloading));
        break;
      case Applying:
        ASSERT_TRUE(running->waitForLine(kApplying));
        (void)running->waitForOperations(operation + 1);
        break;
      case Flushing:
        // The log of the run before is there until this run starts its own.
        ASSERT_TRUE(running->waitForLine(kApplying));
        (void)running->waitForOperations(operations);
        break;
      case Swapping:
        ASSERT_TRUE(running->waitForLine(kApplying));
        (void)running->waitForLog(afterSwap ? kSwapped : kVersionWritten);
        break;
      case kPhases:
        break;
    }
    if (phase != Applying) running->pause(delay);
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
    ++landedIn[phase];
    std::size_t const started = operationsLogged(killed.log);

    // The version file is the old one, none, or the new one with all of the release in place.
    std::optional<std::string> const version = contentsOf(versionFile);
    ASSERT_TRUE(!version || version == "1" || version == "2") << *version;
    if (version == "2") {
      EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), expected)
          << "a version file claims a release that is not there";
    }

    // A start without the service runs the core of the complete release it finds.
    Outcome const offline = sandbox.runBootstrap(kNoService);
    auto const found = snapshotFolder(sandbox.launcherFolder());
    bool const wasOld = found == old;
    bool const wasNew = found == expected;
    std::optional<int> const answer = coreAnswer(sandbox.coreRecord());
    EXPECT_TRUE(wasOld || wasNew) << "the offline start found a folder that is neither release";
    EXPECT_EQ(offline.status, 0) << offline.err << contentsOf(sandbox.bootstrapLog()).value_or("");
    EXPECT_EQ(answer, wasNew ? std::optional<int>(42) : std::optional<int>(0)) << "the core of that release ran";
    for (char const* suffix : {".next", ".old", ".swap"}) {
      EXPECT_FALSE(std::filesystem::exists(sandbox.launcherFolder() + suffix)) << "left beside it: " << suffix;
    }
    (wasNew ? offlineNew : offlineOld) += 1;

    fast();
    Outcome const next = sandbox.run(productUrl);
    bool const exact = next.status == 0 && snapshotFolder(sandbox.launcherFolder()) == expected;
    EXPECT_EQ(next.status, 0) << next.err << next.log;
    EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), expected);
    EXPECT_FALSE(std::filesystem::exists(sandbox.staging())) << "the staging folder is removed after the update";
    bool const offlineHeld = (wasOld || wasNew) && offline.status == 0 && answer == (wasNew ? 42 : 0);
    std::cout << label << ": " << started << " of " << operations << " operations started, version file "
              << (version ? "\"" + *version + "\"" : std::string("none")) << ", offline start ran the "
              << (wasNew   ? "new"
                  : wasOld ? "old"
                           : "MIXED")
              << " release" << (offlineHeld ? "" : " (FAILED)") << ", next run "
              << (exact ? "completed the release" : "FAILED") << std::endl;
    if (exact && offlineHeld) ++held;
  }
  std::cout << "shard " << shard << ": " << tried << " moments tried, " << landed << " kills landed ("
            << landedIn[Downloading] << " downloading, " << landedIn[Applying] << " applying, " << landedIn[Flushing]
            << " flushing, " << landedIn[Swapping] << " swapping), " << held << " held (offline start: " << offlineOld
            << " old, " << offlineNew << " new release)" << std::endl;
  RecordProperty("kills_tried", tried);
  RecordProperty("kills_landed", landed);
  RecordProperty("kills_held", held);
  EXPECT_EQ(landed, kKillsPerShard) << "too many moments came after the run had ended";
  EXPECT_EQ(held, landed);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashRecovery, testing::Range(0, kShards),
                         [](testing::TestParamInfo<int> const& info) { return "Shard" + std::to_string(info.param); });

}  // namespace
}  // namespace faults
