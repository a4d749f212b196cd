// The updater on a disk that is full: a small tmpfs holding the component folder, and in one
// case the staging folder too. The update fails cleanly (status 1, the failure logged, the
// installed folder as it was) and succeeds exactly once there is space again.
//
// Needs root, for a mount namespace of the test's own in which the tmpfs lives and dies with
// the test process; skipped where that is not possible.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;

// A tmpfs mounted on a folder, in a mount namespace that only this process (and the processes
// it starts from now on) sees.
class SmallDisk {
 public:
  // Why it cannot be mounted; nothing once it is.
  std::optional<std::string> mountOn(std::string const& folder_, char const* size) {
    if (geteuid() != 0) return std::string("mounting a tmpfs needs root");
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    // Nothing mounted here may reach the rest of the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    std::string const options = std::string("size=") + size;
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    folder = folder_;
    return std::nullopt;
  }

  [[nodiscard]] bool resize(char const* size) {
    std::string const options = std::string("size=") + size;
    return mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

  ~SmallDisk() {
    if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
  }

 private:
  std::string folder;
};

struct FullDiskCase {
  char const* name;
  bool stagingOnTheDisk;
};

void PrintTo(FullDiskCase const& row, std::ostream* out) { *out << row.name; }

// The installed release "1", about 300 KiB.
Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(250000, 31), true);
  addFile(tree, "data/a.bin", randomBytes(50000, 32));
  addLink(tree, "current", "liblauncher.so");
  return tree;
}

// The published release "2", about 3 MiB that does not compress: more than the 2 MiB disk.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(1000000, 41), true);
  for (int i = 0; i < 4; ++i) addFile(tree, "data/part" + std::to_string(i) + ".bin", randomBytes(500000, 42 + i));
  addFile(tree, "data/a.bin", randomBytes(50000, 32));
  addDirectory(tree, "cache");
  addLink(tree, "current", "liblauncher.so");
  return tree;
}

// A small disk with release "1" installed in <disk>/work/launcher (the component folder of
// --workDir <disk>/work), and a service offering release "2".
class DiskWithRelease {
 public:
  // Why the test cannot run here; nothing once the disk holds release "1" and the service runs.
  std::optional<std::string> prepare(char const* size) {
    if (auto const reason = disk.mountOn(mountPoint.path(), size)) return reason;
    if (!service.start()) {
      ADD_FAILURE() << "the service did not start";
      return std::string("no service");
    }
    Tree const published = publishedTree();
    productUrl = publishProduct(
        service, releaseOf(serveManifest(service, describeRelease(service, published, true), "/2.json"), "2"));
    Sandbox::install(published, "2", expected.path());
    Sandbox::install(installedTree(), "1", launcher());
    return std::nullopt;
  }

  std::string on(std::string const& relative) const { return mountPoint / relative; }
  std::string launcher() const { return on("work/launcher"); }
  std::string expectedFolder() const { return expected.path(); }
  [[nodiscard]] bool resize(char const* size) { return disk.resize(size); }

  std::string productUrl;

 private:
  testing_support::TempDir mountPoint;
  SmallDisk disk;
  FaultyService service;
  testing_support::TempDir expected;
};

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, FailsCleanlyThenSucceedsOnceThereIsSpace) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  FullDiskCase const& row = GetParam();
  Sandbox sandbox;
  DiskWithRelease disk;
  if (auto const reason = disk.prepare("2m")) GTEST_SKIP() << *reason;
  std::string const launcher = disk.launcher();
  std::string const productUrl = disk.productUrl;
  std::vector<std::string> options{"--workDir", disk.on("work")};
  if (row.stagingOnTheDisk) options.insert(options.end(), {"--tmpDir", disk.on("tmp")});
  auto const before = snapshotFolder(launcher);

  Outcome const full = sandbox.run(productUrl, options);
  std::string const context = "standard error:\n" + full.err + "\nlog:\n" + full.log;
  EXPECT_EQ(full.status, 1) << context;
  EXPECT_EQ(full.out.find("OK\n"), std::string::npos);
  EXPECT_NE(full.log.find("Updating common component failed!"), std::string::npos) << context;
  if (row.stagingOnTheDisk) {
    // The downloads cannot be staged: nothing is applied.
    EXPECT_NE(full.log.find("Some downloads failed, update will not proceed."), std::string::npos) << context;
    EXPECT_EQ(snapshotFolder(launcher), before);
  } else {
    // The downloads are staged elsewhere; the disk has no room for the new files, which the
    // update finds before it writes any.
    EXPECT_NE(full.log.find("Not enough free space to update "), std::string::npos) << context;
    EXPECT_NE(full.log.find("MiB free."), std::string::npos) << context;
    EXPECT_EQ(full.log.find(", Error: " + std::string(std::strerror(ENOSPC))), std::string::npos) << context;
    EXPECT_EQ(snapshotFolder(launcher), before);
    EXPECT_FALSE(std::filesystem::exists(launcher + ".next"));
  }

  ASSERT_TRUE(disk.resize("64m")) << std::strerror(errno);
  Outcome const roomy = sandbox.run(productUrl, options);
  EXPECT_EQ(roomy.status, 0) << "standard error:\n" << roomy.err << "\nlog:\n" << roomy.log;
  EXPECT_EQ(snapshotFolder(launcher), snapshotFolder(disk.expectedFolder()));
}

// Staged on the disk of the folder, the new files are renamed into place: the update needs room
// for its downloads and the margin, not for its new files a second time.
TEST(FullDiskRoom, StagedBesideTheFolderTheNewFilesAreNotCountedTwice) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  Sandbox sandbox;
  DiskWithRelease disk;
  // About 3.3 MiB of releases and the 16 MiB margin fit; 3 MiB more for copies would not.
  if (auto const reason = disk.prepare("20m")) GTEST_SKIP() << *reason;

  Outcome const run = sandbox.run(disk.productUrl, {"--workDir", disk.on("work"), "--tmpDir", disk.on("tmp")});
  EXPECT_EQ(run.status, 0) << "standard error:\n" << run.err << "\nlog:\n" << run.log;
  EXPECT_EQ(run.log.find("Not enough free space"), std::string::npos);
  EXPECT_EQ(snapshotFolder(disk.launcher()), snapshotFolder(disk.expectedFolder()));
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk,
                         testing::Values(FullDiskCase{"StagingAndFolderOnTheDisk", true},
                                         FullDiskCase{"FolderOnTheDisk", false}),
                         [](testing::TestParamInfo<FullDiskCase> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
