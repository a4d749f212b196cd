/*
 * Checks the fault-injecting file system against real temporary folders. A table describes how to
 * try each operation and how to see its effect on disk, and one test runs every row through three
 * calls with the second, or the second and later, made to fail. The other tests cover failing a
 * multi-step task at each step, telling folder syncs from file syncs, and counting across threads.
 * Setup goes through the real file system or plain system calls, so that the counters see just the
 * calls under test.
 */
#include "support/fault_filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"

namespace {

using orvane::filesystem::base_filesystem;
using orvane::filesystem::file_handle;
using orvane::filesystem::path;
using orvane::filesystem::posix_filesystem;
using testing_support::FaultFilesystem;
using testing_support::FsOperation;
using testing_support::TempDir;

// lstat does not follow links, so a link whose target is missing still counts as present. The
// symlink row relies on this.
bool present(std::string const& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0;
}

// A missing file gives "" here, where readFile alone would fail the test. Rows can therefore ask
// about an item whose operation was made to fail.
std::string content(std::string const& file) { return present(file) ? testing_support::readFile(file) : ""; }

// One operation tried on the i-th of several fresh items below the folder: `act` runs it (false
// when it failed), `happened` tells from the disk whether it took effect (null when the disk shows
// nothing: a read, a sync).
struct OperationRow {
  char const* name;
  FsOperation operation;
  // Runs before every call, the failing one included, so a failure can come only from the
  // operation itself.
  std::function<void(TempDir const&, int)> prepare;
  // Must leave the error code empty on success, since the test compares it as well as the result.
  std::function<bool(base_filesystem const&, TempDir const&, int, std::error_code&)> act;
  // Expected to be true after a call that succeeds and false after one that was made to fail.
  std::function<bool(TempDir const&, int)> happened;
};

// Each call gets its own item, item1 to item3, so what one call leaves behind cannot change the
// next one's outcome.
std::string item(TempDir const& dir, int i) { return dir / ("item" + std::to_string(i)); }
path itemPath(TempDir const& dir, int i) { return path::fromUnixyPath(item(dir, i)); }
void makeItem(TempDir const& dir, int i) { testing_support::writeFile(item(dir, i), "contents"); }

// Opens the item for reading through the real file system, so that only `use` is counted.
bool withOpenItem(TempDir const& dir, int i, std::function<bool(file_handle&)> const& use) {
  // The result is false both when the open fails and when `use` returns false. An open failure is
  // not passed to the caller's error code, which stays for the operation under test.
  posix_filesystem const real;
  std::error_code ec;
  file_handle file = real.open_file(itemPath(dir, i), "rb", ec);
  return file && use(file);
}

// Each row is a name, the counter it belongs to, then prepare, act and happened. To cover another
// operation, add a row whose act makes exactly one call of that kind, because the test expects
// three after three calls.
std::vector<OperationRow> operationRows() {
  auto none = [](TempDir const&, int) {};
  // Becomes an empty std::function, which the test recognises and skips.
  std::nullptr_t const noTrace = nullptr;
  return {
      {"create", FsOperation::Create, none,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         file_handle file = fs.create_file(itemPath(dir, i), ec);
         return file.is_open();
       },
       [](TempDir const& dir, int i) { return present(item(dir, i)); }},
      {"open", FsOperation::Open, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         return fs.open_file(itemPath(dir, i), "rb", ec).is_open();
       },
       noTrace},
      {"read", FsOperation::Read, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // Starts with other text so that a read which appended to the string, or left it alone,
         // would not compare equal to "contents".
         std::string out = "stale";
         bool const ok = withOpenItem(dir, i, [&](file_handle& file) { return fs.read_file(file, out, 100, ec); });
         return ok && out == "contents";
       },
       noTrace},
      {"read regular file", FsOperation::Read, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         std::string out;
         return fs.read_regular_file(itemPath(dir, i), 100, out, ec) && out == "contents";
       },
       noTrace},
      {"write", FsOperation::Write, none,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // Creating and closing go through the real file system, which leaves the write as the
         // single call that can fail. Their errors go to `ignored`, so `ec` holds the write's
         // error alone.
         posix_filesystem const real;
         std::error_code ignored;
         file_handle file = real.create_file(itemPath(dir, i), ignored);
         bool const ok = fs.write_file(file, "written", 7, ec);
         // The close stands before `ok` so that it also runs after a failed write. It must come
         // before the disk is checked, as buffered bytes may not be in the file until then.
         return real.close_file(file, ignored) && ok;
       },
       [](TempDir const& dir, int i) { return content(item(dir, i)) == "written"; }},
      {"close", FsOperation::Close, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         bool ok = false;
         // A failed close still closes the stream.
         bool const closed = withOpenItem(dir, i, [&](file_handle& file) {
           // The lambda's return value tells whether the stream is closed, so the result of the
           // call itself is carried out through `ok`.
           ok = fs.close_file(file, ec);
           return !file.is_open();
         });
         return closed && ok;
       },
       noTrace},
      {"resize", FsOperation::Resize, none,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // Nothing is prepared, so resize has to create the file as well. After success it holds 5
         // bytes; after a failure the missing file reads as "" with size 0.
         return fs.resize(itemPath(dir, i), 5, ec);
       },
       [](TempDir const& dir, int i) { return content(item(dir, i)).size() == 5; }},
      {"rename", FsOperation::Rename, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         return fs.rename(itemPath(dir, i), path::fromUnixyPath(item(dir, i) + ".renamed"), ec);
       },
       [](TempDir const& dir, int i) { return !present(item(dir, i)) && present(item(dir, i) + ".renamed"); }},
      {"sync file", FsOperation::SyncFile, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         return fs.sync(itemPath(dir, i), ec);
       },
       noTrace},
      {"sync folder", FsOperation::SyncFolder,
       [](TempDir const& dir, int i) { ASSERT_EQ(::mkdir(item(dir, i).c_str(), 0755), 0); },
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // The same call as in the file row; the folder made by prepare is what turns it into a
         // folder sync.
         return fs.sync(itemPath(dir, i), ec);
       },
       noTrace},
      {"sync file system", FsOperation::SyncFilesystem, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // Where the system cannot flush a whole file system, the call reached it all the same.
         if (fs.sync_filesystem(itemPath(dir, i), ec)) return true;
         // Only this error is excused. The injected no_space_on_device still makes the row report
         // failure.
         if (ec != std::errc::not_supported) return false;
         // The call counts as a success from here on, and a success has to come with an empty
         // error code.
         ec.clear();
         return true;
       },
       noTrace},
      {"mkdir", FsOperation::Mkdir, none,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         return fs.mkdir(itemPath(dir, i), ec);
       },
       [](TempDir const& dir, int i) { return present(item(dir, i)); }},
      {"rmdir", FsOperation::Rmdir,
       [](TempDir const& dir, int i) { ASSERT_EQ(::mkdir(item(dir, i).c_str(), 0755), 0); },
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         return fs.rmdir(itemPath(dir, i), ec);
       },
       [](TempDir const& dir, int i) { return !present(item(dir, i)); }},
      {"remove", FsOperation::Remove, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         return fs.remove(itemPath(dir, i), ec);
       },
       [](TempDir const& dir, int i) { return !present(item(dir, i)); }},
      {"symlink", FsOperation::Symlink, none,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // The link's own path comes first and its target second. "target" does not exist, which
         // symlink allows.
         return fs.symlink(itemPath(dir, i), path::fromUnixyPath("target"), ec);
       },
       [](TempDir const& dir, int i) { return present(item(dir, i)); }},
      {"set executable", FsOperation::SetExecutable, makeItem,
       [](base_filesystem const& fs, TempDir const& dir, int i, std::error_code& ec) {
         // The prepared file is written without an execute bit, so access() with X_OK succeeds
         // only once this call has set it.
         return fs.set_executable(itemPath(dir, i), true, ec);
       },
       [](TempDir const& dir, int i) { return ::access(item(dir, i).c_str(), X_OK) == 0; }},
  };
}

// Of three calls, the second fails with the error asked for and leaves no trace; the third too
// when the fault sticks. The calls that do not fail reach the real file system.
TEST(FaultFilesystem, FailsTheChosenCallsOfTheChosenOperation) {
  posix_filesystem const real;
  for (bool const sticky : {false, true}) {
    for (OperationRow const& row : operationRows()) {
      SCOPED_TRACE(std::string(row.name) + (sticky ? ", from the second call on" : ", the second call"));
      // A new folder and a new FaultFilesystem for each row keep the call numbers starting at 1
      // and the items unused.
      TempDir dir;
      FaultFilesystem fs(real);
      if (sticky) {
        fs.failFrom(row.operation, 2, std::errc::no_space_on_device);
      } else {
        fs.failNth(row.operation, 2, std::errc::no_space_on_device);
      }
      for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        row.prepare(dir, i);
        std::error_code ec;
        bool const ok = row.act(fs, dir, i, ec);
        // Without `sticky` the calls go success, failure, success; with it they go success,
        // failure, failure.
        bool const fails = i == 2 || (sticky && i == 3);
        EXPECT_EQ(ok, !fails) << ec.message();
        // Also checks that a successful call reports no error, not just that the failing one
        // reports the chosen error.
        EXPECT_EQ(ec, fails ? std::make_error_code(std::errc::no_space_on_device) : std::error_code()) << ec.message();
        if (row.happened) {
          EXPECT_EQ(row.happened(dir, i), !fails);
        }
        // failed() remembers: it stays true after the third call even when that call succeeds.
        EXPECT_EQ(fs.failed(), i >= 2);
      }
      // The failed calls are counted along with those that went through.
      EXPECT_EQ(fs.calls(row.operation), 3U);
    }
  }
}

// The way a test walks through a task: count its calls of one kind, then fail each in turn.
TEST(FaultFilesystem, CountsATasksCallsSoEachCanBeFailedInTurn) {
  posix_filesystem const real;
  TempDir dir;
  FaultFilesystem fs(real);
  std::error_code ec;
  // Below the existing temporary folder four levels are missing: count, a, b and c.
  ASSERT_TRUE(fs.recursive_mkdir(path::fromUnixyPath(dir / "count/a/b/c"), ec)) << ec.message();
  std::size_t const steps = fs.calls(FsOperation::Mkdir);
  // At least one mkdir per missing level. The bound is not exact, so the walk below uses the
  // measured number, and a count that is too small stops the test before the loop could pass
  // without trying anything.
  ASSERT_GE(steps, 4U);

  for (std::size_t step = 1; step <= steps; ++step) {
    SCOPED_TRACE("mkdir " + std::to_string(step));
    // Starts the call numbers at 1 again. Without it, step 2 would be compared with a count that
    // already includes the earlier runs.
    fs.reset();
    fs.failNth(FsOperation::Mkdir, step, std::errc::io_error);
    // A root of its own for every step, so that the same levels are missing each time and the call
    // numbers mean the same steps.
    std::string const root = dir / ("run" + std::to_string(step));
    ec.clear();
    EXPECT_FALSE(fs.recursive_mkdir(path::fromUnixyPath(root + "/a/b/c"), ec));
    EXPECT_EQ(ec, std::errc::io_error);
    EXPECT_TRUE(fs.failed());
    // Only the deepest folder is checked, because a fault at a late step may leave the upper ones
    // behind.
    EXPECT_FALSE(present(root + "/a/b/c"));
  }

  // Without a fault the same task runs through again.
  fs.reset();
  ec.clear();
  EXPECT_TRUE(fs.recursive_mkdir(path::fromUnixyPath(dir / "again/a/b/c"), ec)) << ec.message();
  // The path is as deep as the one first counted, so an equal count shows that the faults and
  // resets left the task's course unchanged.
  EXPECT_EQ(fs.calls(FsOperation::Mkdir), steps);
  EXPECT_FALSE(fs.failed());
}

// A sync is one of a folder or of a file, whichever the path is; a link counts as what it names.
TEST(FaultFilesystem, CountsASyncAsAFolderOrAFileSync) {
  posix_filesystem const real;
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  testing_support::writeFile(dir / "file", "x");
  // The target is relative, so it is resolved from the link's own folder and names the folder made
  // above.
  ASSERT_EQ(::symlink("folder", (dir / "link").c_str()), 0);
  FaultFilesystem fs(real);
  std::error_code ec;
  EXPECT_TRUE(fs.sync(path::fromUnixyPath(dir / "folder"), ec));
  EXPECT_TRUE(fs.sync(path::fromUnixyPath(dir / "link"), ec));
  EXPECT_TRUE(fs.sync(path::fromUnixyPath(dir / "file"), ec));
  EXPECT_FALSE(ec) << ec.message();
  // The folder itself and the link to it make two; the plain file is the single file sync.
  EXPECT_EQ(fs.calls(FsOperation::SyncFolder), 2U);
  EXPECT_EQ(fs.calls(FsOperation::SyncFile), 1U);
}

// Calls from many threads at once are all counted, and exactly one of them fails.
TEST(FaultFilesystem, FailsExactlyOneCallOfManyThreads) {
  posix_filesystem const real;
  TempDir dir;
  FaultFilesystem fs(real);
  constexpr int kThreads = 4;
  constexpr int kWrites = 200;
  // The threads make 4 × 200 = 800 writes. Number 333 is more than one thread's 200, so it is
  // reached only if all threads share one count.
  fs.failNth(FsOperation::Write, 333, std::errc::operation_not_permitted);
  // Each thread changes its own element only, so no lock is needed; the sum is read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      std::error_code ec;
      file_handle file = real.create_file(path::fromUnixyPath(dir / ("thread" + std::to_string(t))), ec);
      for (int i = 0; i < kWrites; ++i) {
        std::error_code writeError;
        if (!fs.write_file(file, "x", 1, writeError)) failures[static_cast<std::size_t>(t)] += 1;
      }
      // Closing flushes the file, so the sizes read after the joins are complete.
      real.close_file(file, ec);
    });
  }
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (int const f : failures) total += f;
  EXPECT_EQ(total, 1);
  EXPECT_EQ(fs.calls(FsOperation::Write), static_cast<std::size_t>(kThreads * kWrites));
  std::size_t bytes = 0;
  for (int t = 0; t < kThreads; ++t) bytes += content(dir / ("thread" + std::to_string(t))).size();
  // One byte per successful write gives 799: the failed write must have put nothing into any file.
  EXPECT_EQ(bytes, static_cast<std::size_t>(kThreads * kWrites - 1));
}

}  // namespace
