// Update runs that inspect the installed folder through the hash cache: what a second update
// trusts, what a repair mends, and where the cache lives.
#include "application/tasks/inspection_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/read_counting_filesystem.h"
#include "update_fixture.h"

namespace update_testing {
namespace {

using testing_support::readFile;
using testing_support::snapshotFolder;
using testing_support::writeFile;

// Rewrites `file` with `contents` and gives it back its modification time.
void rewriteKeepingTime(std::string const& file, std::string const& contents) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0) << file;
  writeFile(file, contents);
  timespec const times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST(InspectionCacheFor, OneFileOfTheDataFolderPerTargetRenewedByARepair) {
  path const data = path::fromUnixyPath("/home/player/.local/share/stonewick");
  path const launcher = data / "launcher";
  struct Case {
    char const* name;
    path dataFolder;
    path target;
    bool repair;
  };
  Case const cases[] = {
      {"the launcher", data, launcher, false},
      {"the launcher, repaired", data, launcher, true},
      {"a work folder elsewhere", data, path::fromUnixyPath("/games/stonewick/launcher"), false},
      {"the runtime", data, data / "runtime" / "jre-x64", false},
      {"the bundle", data, path::fromUnixyPath("/opt/Stonewick Launcher.app"), false},
  };
  std::set<std::string> files;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    InspectionCache const cache = inspectionCacheFor(c.dataFolder, c.target, c.repair);
    EXPECT_EQ(cache.renew, c.repair);
    EXPECT_EQ(cache.file.parent_path(), c.dataFolder / "launcher_hash_cache");
    EXPECT_TRUE(trovel::isSha1Text(cache.file.filename())) << cache.file.toUnixyPath();
    files.insert(cache.file.toUnixyPath());
  }
  // A repair uses the same file; every target has its own.
  EXPECT_EQ(files.size(), std::size(cases) - 1);

  InspectionCache const none = inspectionCacheFor(path(), launcher, true);
  EXPECT_TRUE(none.file.empty());
}

class CachedUpdateTest : public UpdateTest {
 protected:
  // The queue stops before the file system its downloads write through.
  void TearDown() override { queue.reset(); }

  bool update(bool repair) {
    testing::internal::CaptureStdout();
    bool const ok = trovelUpdate(counting, *queue, {entry}, target(), staging(), nullptr, nullptr, nullptr, nullptr,
                                 inspectionCacheFor(path::fromUnixyPath(dir / "data"), target(), repair));
    stdoutText = testing::internal::GetCapturedStdout();
    return ok;
  }

  // The installed files that the last runs opened for reading, relative to the target.
  std::set<std::string> installedReads() {
    std::set<std::string> relative;
    std::string const root = target().toUnixyPath() + "/";
    for (auto const& [file, count] : counting.takeReads()) {
      if (file.rfind(root, 0) == 0) relative.insert(file.substr(root.size()));
    }
    return relative;
  }

  std::string installed(std::string const& relative) const { return target().toUnixyPath() + "/" + relative; }

  // Whether a message of `severity` begins with `start`.
  bool logged(std::string_view severity, std::string_view start) const {
    for (std::string const& message : log.messages(severity))
      if (message.rfind(start, 0) == 0) return true;
    return false;
  }

  UpdateEntry entry;
  testing_support::ReadCountingFilesystem counting;
};

TEST_F(CachedUpdateTest, ASecondUpdateTrustsSizeAndTimeAndARepairReadsEveryFile) {
  Tree source(dir / "source");
  source.file("alpha.txt", text(5000, 1)).file("beta.bin", noise(3000, 2)).dir("sub").file("sub/gamma", "gamma");
  std::filesystem::create_directories(dir / "data");
  start();
  ReleaseBuilder release(server);
  release.addFolder(source.root);
  entry = entryFor(release.publish("/release.json"));

  std::set<std::string> const every{"alpha.txt", "beta.bin", "sub/gamma"};
  ASSERT_TRUE(update(false));  // installs into the empty folder
  (void)installedReads();
  ASSERT_TRUE(update(false));  // reads every installed file once and keeps their hashes
  EXPECT_EQ(installedReads(), every);
  std::size_t const installing = blobRequests();
  EXPECT_EQ(installing, 3u);
  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  // The cache lives in the data folder, never in the folder it describes.
  std::string const cacheFile =
      inspectionCacheFor(path::fromUnixyPath(dir / "data"), target(), false).file.toUnixyPath();
  std::string const cached = readFile(cacheFile);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), '\n'), 3) << cached;

  // Other bytes under the same size and time pass for the installed file; another size does not.
  rewriteKeepingTime(installed("alpha.txt"), text(5000, 9));
  rewriteKeepingTime(installed("beta.bin"), "shorter");
  ASSERT_TRUE(update(false));
  EXPECT_EQ(installedReads(), std::set<std::string>{"beta.bin"});
  EXPECT_EQ(blobRequests(), installing + 1);
  EXPECT_EQ(readFile(installed("beta.bin")), noise(3000, 2));
  EXPECT_EQ(readFile(installed("alpha.txt")), text(5000, 9));

  // A repair trusts no kept hash: it reads the file and installs it again.
  ASSERT_TRUE(update(true));
  EXPECT_EQ(installedReads(), every);
  EXPECT_EQ(blobRequests(), installing + 2);
  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  EXPECT_TRUE(logged("Info", "Reading every file of /.../target, renewing the hash cache /.../"));

  // The next update reads only the file the repair wrote (its time is new), the one after none.
  ASSERT_TRUE(update(false));
  EXPECT_EQ(installedReads(), std::set<std::string>{"alpha.txt"});
  ASSERT_TRUE(update(false));
  EXPECT_EQ(installedReads(), std::set<std::string>{});
  EXPECT_EQ(blobRequests(), installing + 2);
  EXPECT_EQ(stdoutText, "OK\n");
}

TEST_F(CachedUpdateTest, ACacheFolderThatCannotBeMadeLeavesTheRunInMemory) {
  Tree source(dir / "source");
  source.file("alpha.txt", "alpha");
  writeFile(dir / "data", "a file where the data folder should be");
  start();
  ReleaseBuilder release(server);
  release.addFolder(source.root);
  entry = entryFor(release.publish("/release.json"));

  ASSERT_TRUE(update(false));
  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  EXPECT_TRUE(logged("Warning", "The hash cache folder /.../launcher_hash_cache could not be created"));
  EXPECT_EQ(readFile(dir / "data"), "a file where the data folder should be");
}

}  // namespace
}  // namespace update_testing
