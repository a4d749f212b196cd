// The file writes of an update run several at once. Staged files that several steps install, or
// that they install with different executable bits, end up whole and with their own bits; the
// steps' lines and the progress keep the order of the steps; and a write that fails among many
// is the one the message names, after every step before it was done in the clone the update was
// applied to, while the installed folder stays as it was.
#include "application/tasks/file_installs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/fault_filesystem.h"
#include "update_fixture.h"

namespace update_testing {
namespace {

using testing_support::FaultFilesystem;
using testing_support::FsOperation;

constexpr int kFiles = 100;  // more than the pool runs at once
constexpr int kFolders = 4;  // each made by a step before the writes

std::string fileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d", i);
  return name;
}
std::string keyOf(int i) { return "d" + std::to_string(i % kFolders) + "/" + fileName(i); }

// The keys in the order of the solution's steps (the release's path order).
std::vector<std::string> inStepOrder() {
  std::set<path> ordered;
  for (int i = 0; i < kFiles; ++i) ordered.insert(path::fromUnixyPath(keyOf(i)));
  std::vector<std::string> keys;
  for (path const& p : ordered) keys.push_back(p.toUnixyPath());
  return keys;
}

// The progress reported while the steps run, and nothing else.
struct StepProgress {
  std::mutex mutex;
  bool updating = false;
  std::vector<double> values;
  std::function<void()> beforeSteps;  // called when the steps begin

  UpdateStatusCallback status() {
    return [this](std::string const& text) {
      std::lock_guard lock(mutex);
      updating = text == "Updating...";
      if (updating && beforeSteps) beforeSteps();
    };
  }
  UpdateProgressCallback progress() {
    return [this](double value) {
      std::lock_guard lock(mutex);
      if (updating) values.push_back(value);
    };
  }
};

std::vector<double> stepProgress(std::size_t done, std::size_t steps) {
  std::vector<double> values;
  for (std::size_t i = 0; i < done; ++i) {
    values.push_back(85.0 + 15.0 * static_cast<double>(i) / static_cast<double>(steps));
  }
  return values;
}

class FileInstallsTest : public UpdateTest {
 protected:
  bool updateThrough(orvane::filesystem::base_filesystem const& through, UpdateEntry const& entry,
                     StepProgress& steps) {
    testing::internal::CaptureStdout();
    bool const ok =
        trovelUpdate(through, *queue, {entry}, target(), staging(), steps.progress(), steps.status(), nullptr);
    stdoutText = testing::internal::GetCapturedStdout();
    return ok;
  }
};

TEST_F(FileInstallsTest, ManyWritesAtOnceInstallExactlyTheReleaseInTheOrderOfTheSteps) {
  Tree source(dir / "source");
  for (int i = 0; i < kFolders; ++i) source.dir("d" + std::to_string(i));
  for (int i = 0; i < kFiles; ++i) {
    // Three contents shared by a third of the files, with either executable bit; text that
    // compresses (decompressed into place) beside noise that does not (copied).
    bool const shared = i % 3 == 0;
    std::string const contents = shared       ? text(40000 + (i % 9) * 1000, i % 9)
                                 : i % 2 == 0 ? text(1000 + (i % 7) * 30000, 100 + i)
                                              : noise(1000 + (i % 5) * 40000, 200 + i);
    source.file(keyOf(i), contents, i % 2 == 0);
  }
  start();
  ReleaseBuilder release(server, Blobs::Both);
  release.addFolder(source.root);
  PublishedManifest const manifest = release.publish("/release.json");
  StepProgress steps;

  ASSERT_TRUE(updateThrough(fs, entryFor(manifest), steps));

  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  std::set<std::string> asked;
  for (auto const& request : server.requests()) EXPECT_TRUE(asked.insert(request).second) << request;
  EXPECT_GT(log.count("Decompress("), 0u);
  EXPECT_GT(log.count("CopyFile("), 0u);
  std::vector<std::string> written;
  for (std::string const& line : log.lines()) {
    if (line.find("CopyFile(") == std::string::npos && line.find("Decompress(") == std::string::npos) continue;
    for (int i = 0; i < kFiles; ++i) {
      if (line.find("/" + fileName(i)) != std::string::npos) written.push_back(keyOf(i));
    }
  }
  EXPECT_EQ(written, inStepOrder()) << "each line logged once, in the order of the steps";
  EXPECT_EQ(steps.values, stepProgress(kFolders + kFiles, kFolders + kFiles));
}

struct FailureRow {
  char const* name;
  FsOperation operation;
  std::size_t nth;
  bool failedFileInPlace;  // the failing call came after the rename
};

void PrintTo(FailureRow const& row, std::ostream* out) { *out << row.name; }

// Records the files flushed one by one and the flushes of the whole file system.
class SyncWatch : public FaultFilesystem {
 public:
  using FaultFilesystem::FaultFilesystem;

  bool sync(path const& p, std::error_code& ec) const override {
    {
      std::lock_guard lock(mutex);
      synced.insert(p.toUnixyPath());
    }
    return FaultFilesystem::sync(p, ec);
  }

  std::set<std::string> syncedPaths() const {
    std::lock_guard lock(mutex);
    return synced;
  }

 private:
  mutable std::mutex mutex;
  mutable std::set<std::string> synced;
};

struct FlushRow {
  char const* name;
  bool wholeRefused;  // the file system cannot be flushed at once (ENOTSUP)
};

void PrintTo(FlushRow const& row, std::ostream* out) { *out << row.name; }

class FlushedInstallTest : public FileInstallsTest, public ::testing::WithParamInterface<FlushRow> {};

// Where the whole file system can be flushed at once, it is, once for the batch of files, not
// per file; where it cannot (ENOTSUP), that is no failure. Either way each installed file is
// flushed on its own in the clone.
TEST_P(FlushedInstallTest, EveryInstalledFileIsFlushedInTheClone) {
  FlushRow const& row = GetParam();
  Tree source(dir / "source");
  for (int i = 0; i < kFolders; ++i) source.dir("d" + std::to_string(i));
  for (int i = 0; i < kFiles; ++i) source.file(keyOf(i), noise(1000 + (i % 5) * 3000, 500 + i));
  start();
  ReleaseBuilder release(server);
  release.addFolder(source.root);
  PublishedManifest const manifest = release.publish("/release.json");
  SyncWatch watched(fs);
  StepProgress steps;
  steps.beforeSteps = [&] {
    watched.reset();
    if (row.wholeRefused) watched.failFrom(FsOperation::SyncFilesystem, 1, std::errc::not_supported);
  };

  ASSERT_TRUE(updateThrough(watched, entryFor(manifest), steps));

  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  EXPECT_EQ(steps.values, stepProgress(kFolders + kFiles, kFolders + kFiles));
  EXPECT_EQ(watched.calls(FsOperation::SyncFilesystem), 1u) << "one batch of files, one flush of the file system";
  std::set<std::string> const synced = watched.syncedPaths();
  std::string const clone = target().toUnixyPath() + ".next";
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(synced.count(clone + "/" + keyOf(i)), 1u) << keyOf(i);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FlushedInstallTest,
                         ::testing::Values(FlushRow{"flushed_at_once", false}, FlushRow{"flushed_file_by_file", true}),
                         [](auto const& info) { return std::string(info.param.name); });

// Takes a snapshot of the clone an update is applied to at the first removal inside it once
// armed, when the failed update discards it: what the steps had done by then.
class CloneWatch : public FaultFilesystem {
 public:
  CloneWatch(orvane::filesystem::base_filesystem const& real, std::string clone)
      : FaultFilesystem(real), clone(std::move(clone)) {}

  bool rmdir(path const& p, std::error_code& ec) const override {
    look(p);
    return FaultFilesystem::rmdir(p, ec);
  }
  bool remove_impl(path const& p, std::error_code& ec) const override {
    look(p);
    return FaultFilesystem::remove_impl(p, ec);
  }

  std::atomic<bool> armed{false};
  mutable std::optional<std::map<std::string, std::string>> snapshot;

 private:
  void look(path const& p) const {
    std::lock_guard lock(mutex);
    if (!armed || snapshot || p.toUnixyPath().rfind(clone + "/", 0) != 0) return;
    snapshot = snapshotFolder(clone);
  }

  std::string const clone;
  mutable std::mutex mutex;
};

class FailingInstallTest : public FileInstallsTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailingInstallTest, TheFirstFailingWriteIsNamedAfterEveryStepBeforeIt) {
  FailureRow const& row = GetParam();
  Tree source(dir / "source");
  for (int i = 0; i < kFolders; ++i) source.dir("d" + std::to_string(i));
  for (int i = 0; i < kFiles; ++i) source.file(keyOf(i), noise(1000 + (i % 5) * 30000, 300 + i));
  start();
  ReleaseBuilder release(server);  // raw blobs: the steps' only renames and file flushes are the installs'
  release.addFolder(source.root);
  PublishedManifest const manifest = release.publish("/release.json");
  std::string const clone = target().toUnixyPath() + ".next";
  CloneWatch faulty(fs, clone);
  StepProgress steps;
  // Counted from the first step on: the downloads rename and flush too.
  steps.beforeSteps = [&] {
    faulty.reset();
    faulty.failNth(row.operation, row.nth, std::errc::io_error);
    faulty.armed = true;
  };

  EXPECT_FALSE(updateThrough(faulty, entryFor(manifest), steps));

  ASSERT_TRUE(faulty.failed());
  EXPECT_EQ(stdoutText, "");
  std::vector<std::string> const failures = log.after("Update failed for: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(", Error: " + std::make_error_code(std::errc::io_error).message()), std::string::npos)
      << failures[0];
  std::vector<std::string> const keys = inStepOrder();
  std::size_t failed = keys.size();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (failures[0].find(keys[i].substr(keys[i].find('/'))) != std::string::npos) failed = i;
  }
  ASSERT_LT(failed, keys.size()) << failures[0];
  EXPECT_EQ(steps.values, stepProgress(kFolders + failed, kFolders + kFiles));
  EXPECT_TRUE(snapshotFolder(target().toUnixyPath()).empty()) << "the installed folder is as it was";
  EXPECT_FALSE(std::filesystem::exists(clone)) << "the clone is removed";
  ASSERT_TRUE(faulty.snapshot) << "the clone was discarded";
  auto const& applied = *faulty.snapshot;
  auto const wanted = snapshotFolder(source.root);
  for (std::size_t i = 0; i < failed; ++i) {
    auto const found = applied.find(keys[i]);
    ASSERT_NE(found, applied.end()) << keys[i] << " comes before the failure";
    EXPECT_EQ(found->second, wanted.at(keys[i])) << keys[i];
  }
  EXPECT_EQ(applied.count(keys[failed]), row.failedFileInPlace ? 1u : 0u) << keys[failed];
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingInstallTest,
                         ::testing::Values(FailureRow{"the_first_rename", FsOperation::Rename, 1, false},
                                           FailureRow{"a_rename_in_the_middle", FsOperation::Rename, 50, false},
                                           FailureRow{"the_last_rename", FsOperation::Rename, kFiles, false},
                                           FailureRow{"the_first_flush", FsOperation::SyncFile, 1, true},
                                           FailureRow{"a_flush_in_the_middle", FsOperation::SyncFile, 37, true},
                                           FailureRow{"the_last_flush", FsOperation::SyncFile, kFiles, true},
                                           // Counts as the flush of the first file it covers.
                                           FailureRow{"the_file_system_flush", FsOperation::SyncFilesystem, 1, true}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace update_testing
