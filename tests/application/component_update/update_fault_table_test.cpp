// Every step of a component update that goes to the disk, failed in turn: a first run counts the
// calls of each kind up to the point where the update reports success, then each of them is made
// to fail (and every later one of its kind, as a full disk keeps failing) with each error a disk
// gives. Such a run must fail without saying "OK" and without writing the new version file,
// and the next run on the real file system must complete the folder; only a failed hard link or
// clone is made up for by a copy, so that run succeeds. Once on a file system that links and
// exchanges folders, once on one that refuses both (the clone is then copied, and the swap made
// by two renames).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "application/tasks/beside_folder.h"
#include "application/tasks/update_trovel_component.h"
#include "filesystem/posix_filesystem.h"
#include "net/net_queue.h"
#include "support/captured_log.h"
#include "support/fault_filesystem.h"
#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"

namespace {

using orvane::filesystem::base_filesystem;
using orvane::filesystem::path;
using testing_support::FaultFilesystem;
using testing_support::FsOperation;
using testing_support::readFile;
using testing_support::snapshotFolder;
using testing_support::writeFile;

constexpr std::array kOperations = {
    FsOperation::Create,         FsOperation::Open,     FsOperation::Read,     FsOperation::Write,
    FsOperation::Close,          FsOperation::Rename,   FsOperation::SyncFile, FsOperation::SyncFolder,
    FsOperation::Mkdir,          FsOperation::Rmdir,    FsOperation::Remove,   FsOperation::Symlink,
    FsOperation::SetExecutable,  FsOperation::Exchange, FsOperation::HardLink, FsOperation::Clone,
    FsOperation::SyncFilesystem,
};
// The kinds an update cannot do without: each must be among the steps counted.
constexpr std::array kEssential = {FsOperation::Write,      FsOperation::Rename, FsOperation::SyncFile,
                                   FsOperation::SyncFolder, FsOperation::Mkdir,  FsOperation::Remove};
constexpr std::array kErrors = {std::errc::no_space_on_device, std::errc::io_error, std::errc::operation_not_permitted};

std::string errorName(std::errc error) {
  switch (error) {
    case std::errc::no_space_on_device:
      return "ENOSPC";
    case std::errc::io_error:
      return "EIO";
    case std::errc::operation_not_permitted:
      return "EPERM";
    default:
      return std::make_error_code(error).message();
  }
}

std::string text(std::size_t size, int seed) {
  std::string out;
  while (out.size() < size) out += "line " + std::to_string(out.size()) + " of " + std::to_string(seed) + "\n";
  out.resize(size);
  return out;
}

std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

void makeDir(std::string const& folder) { ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder; }
void makeFile(std::string const& file, std::string const& contents, mode_t mode = 0644) {
  writeFile(file, contents);
  ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

// A window that notes the calls of each kind made before the engine starts cleaning up, which
// it does only after it said "OK".
class CountingWindow : public Window {
 public:
  explicit CountingWindow(FaultFilesystem const& fs) : fs(fs) {}

  void setProgress(double) override {}
  void setStatusText(std::string const&) override {}
  void setDetailText(std::string const& text) override {
    if (text != "Cleaning up...") return;
    std::lock_guard lock(mutex);
    for (FsOperation const operation : kOperations) {
      beforeCleanUp[static_cast<std::size_t>(operation)] = fs.calls(operation);
    }
  }
  void beginUpdate() override {}
  void setIndeterminate(bool) override {}
  void hide() override {}
  bool confirmCancel() override { return false; }

  std::size_t steps(FsOperation operation) const {
    std::lock_guard lock(mutex);
    return beforeCleanUp[static_cast<std::size_t>(operation)];
  }

 private:
  FaultFilesystem const& fs;
  mutable std::mutex mutex;
  std::array<std::size_t, testing_support::kFsOperationCount> beforeCleanUp{};
};

class UpdateFaultTable : public ::testing::TestWithParam<testing_support::FsLinking> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orvane::net::initialize());
    trovel::init();
    ASSERT_TRUE(server.start());
    queue = std::make_unique<orvane::net::NetQueue>("StonewickTest/1", [] { return true; });

    // Release 2: a changed library (raw), a text that travels compressed, a file that becomes
    // executable, one that stays, a new nested folder, an empty one and a link.
    std::string const source = dir / "release";
    makeDir(source);
    makeFile(source + "/liblauncher.so", noise(3000, 2), 0755);
    makeFile(source + "/notes.txt", text(20000, 2));
    makeFile(source + "/tool", "tool bytes", 0755);
    makeFile(source + "/same.txt", "same");
    makeDir(source + "/data");
    makeDir(source + "/data/new");
    makeFile(source + "/data/new/deep.txt", noise(500, 3));
    makeDir(source + "/empty");
    ASSERT_EQ(::symlink("liblauncher.so", (source + "/current").c_str()), 0);
    testing_support::ReleaseBuilder release(server, testing_support::Blobs::Both);
    release.addFolder(source);
    auto const published = release.publish("/release.json");
    entry = UpdateEntry{"2", published.url, published.sha1, path::fromUnixyPath(target() + "/.version")};
    wanted = snapshotFolder(source);
  }

  std::string target() const { return dir / "target"; }

  // Release 1 installed, with its version file: files to replace, to delete, a folder to
  // remove, and no staging folder.
  void installReleaseOne() {
    std::error_code ec;
    real.recursive_remove(path::fromUnixyPath(target()), ec);
    real.recursive_remove(path::fromUnixyPath(dir / "staging"), ec);
    makeDir(target());
    makeFile(target() + "/liblauncher.so", noise(2000, 1), 0755);
    makeFile(target() + "/notes.txt", text(20000, 1));
    makeFile(target() + "/tool", "tool bytes");
    makeFile(target() + "/same.txt", "same");
    makeFile(target() + "/obsolete.txt", "gone in 2");
    makeDir(target() + "/old");
    makeFile(target() + "/old/inner.txt", "gone in 2");
    makeFile(target() + "/.version", "1");
  }

  // One update of the target; its standard output in `said`.
  bool update(base_filesystem const& fs, Window& window, std::string& said) {
    testing::internal::CaptureStdout();
    bool const ok = UpdateTrovelComponent(fs, *queue, {entry}, "Stonewick Launcher", path::fromUnixyPath(target()),
                                          path::fromUnixyPath(dir / "staging"), window);
    said = testing::internal::GetCapturedStdout();
    return ok;
  }

  // The target holds release 2 and its version file.
  void expectReleaseTwo() {
    std::map<std::string, std::string> installed = snapshotFolder(target());
    EXPECT_EQ(installed.erase(".version"), 1U);
    EXPECT_EQ(installed, wanted);
    EXPECT_EQ(readFile(target() + "/.version"), "2");
  }

  testing_support::TempDir dir;
  testing_support::CapturedLog log;
  testing_support::BlobServer server;
  orvane::filesystem::posix_filesystem const real;  // outlives the requests that write through it
  std::unique_ptr<orvane::net::NetQueue> queue;
  UpdateEntry entry;
  std::map<std::string, std::string> wanted;
  std::map<std::string, std::string> releaseOne;  // as installReleaseOne lays it out
};

TEST_P(UpdateFaultTable, EveryFailingStepFailsTheRunAndTheNextRunCompletesTheFolder) {
  FaultFilesystem fs(real, GetParam());
  CountingWindow counter(fs);
  std::string said;
  installReleaseOne();
  releaseOne = snapshotFolder(target());
  ASSERT_TRUE(update(fs, counter, said));
  ASSERT_EQ(said, "OK\n");
  expectReleaseTwo();
  for (FsOperation const operation : kEssential) {
    EXPECT_GE(counter.steps(operation), 1U) << "no " << nameOf(operation) << " among the steps";
  }
  for (FsOperation const operation : kOperations) {
    std::string name = "steps_" + nameOf(operation);
    std::replace(name.begin(), name.end(), ' ', '_');
    RecordProperty(name, static_cast<int>(counter.steps(operation)));
  }

  std::size_t runs = 0;
  // A failing call and every later one of its kind, as a full disk keeps failing; a sync also
  // fails alone, so that no step may pass over its failure because a later sync fails too.
  auto const failingRun = [&](FsOperation operation, std::size_t step, std::errc error, bool once) {
    std::string const row = nameOf(operation) + " " + std::to_string(step) + " of " +
                            std::to_string(counter.steps(operation)) + ", " + errorName(error) + (once ? ", once" : "");
    SCOPED_TRACE(row);
    installReleaseOne();
    fs.reset();
    if (once) {
      fs.failNth(operation, step, error);
    } else {
      fs.failFrom(operation, step, error);
    }
    CountingWindow window(fs);
    bool const copiedInstead = operation == FsOperation::HardLink || operation == FsOperation::Clone;
    EXPECT_EQ(update(fs, window, said), copiedInstead);
    EXPECT_TRUE(fs.failed());
    if (copiedInstead) {
      EXPECT_EQ(said, "OK\n");
      expectReleaseTwo();
    } else {
      EXPECT_EQ(said.find("OK"), std::string::npos) << said;
      // The installed folder is release 1 byte for byte, as is what a start makes of what
      // the run left beside it; only a swap by renames whose renames all fail from the
      // second on is completed by the start instead (the new folder is complete by then).
      bool const targetLeft = std::filesystem::exists(target());
      std::map<std::string, std::string> const left = targetLeft ? snapshotFolder(target()) : releaseOne;
      EXPECT_TRUE(targetLeft || operation == FsOperation::Rename);
      std::error_code ec;
      EXPECT_NE(recoverBesideFolder(real, path::fromUnixyPath(target()), ec), BesideRecovery::Failed) << ec.message();
      std::map<std::string, std::string> const recovered = snapshotFolder(target());
      if (operation == FsOperation::Rename && recovered != releaseOne) {
        EXPECT_EQ(readFile(target() + "/.version"), "2");
        expectReleaseTwo();
      } else {
        EXPECT_EQ(left, releaseOne);
        EXPECT_EQ(recovered, releaseOne);
      }
    }

    CountingWindow again(fs);
    EXPECT_TRUE(update(real, again, said));
    EXPECT_EQ(said, "OK\n");
    expectReleaseTwo();
    ++runs;
  };
  for (FsOperation const operation : kOperations) {
    for (std::size_t step = 1; step <= counter.steps(operation); ++step) {
      for (std::errc const error : kErrors) failingRun(operation, step, error, /*once=*/false);
    }
  }
  for (FsOperation const operation : {FsOperation::SyncFile, FsOperation::SyncFolder, FsOperation::SyncFilesystem}) {
    for (std::size_t step = 1; step <= counter.steps(operation); ++step) {
      failingRun(operation, step, std::errc::io_error, /*once=*/true);
    }
  }
  RecordProperty("failed_steps", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, UpdateFaultTable,
                         testing::Values(testing_support::FsLinking::Forwarded, testing_support::FsLinking::Refused),
                         [](testing::TestParamInfo<testing_support::FsLinking> const& info) {
                           return info.param == testing_support::FsLinking::Forwarded ? "LinksAndExchange"
                                                                                      : "CopiesAndRenames";
                         });

}  // namespace
