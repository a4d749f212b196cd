/*
 * Lays out folder trees in temporary directories, has release::fromInspectedFolder read them, and
 * compares the result with a release written by hand or made by a plain recursive walk. Failures
 * are judged by three things together: the release's valid flag, the error code and the Error
 * messages that a CapturedLog collects while it exists. Further tests run the inspection as an
 * unprivileged user in a forked child, show when a cached SHA-1 is used instead of the file's
 * contents, and repeat a large tree to show that the result is stable.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "fixtures/trovel/reference_sha1.h"
#include "fixtures/trovel/release_text.h"
#include "logging/log.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "trovel/release.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using orvane::filesystem::path;
using orvane::filesystem::posix_filesystem;
using testing_support::CapturedLog;
using testing_support::TempDir;
using testing_support::writeFile;
using trovel_testing::describe;
using trovel_testing::referenceSha1;

path pathOf(std::string const& text) { return path::fromUnixyPath(text); }

// ASSERT_FALSE needs a function returning void and leaves only this helper: the failure is
// recorded, and the calling test goes on with its next line.
void makeFolder(std::string const& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  ASSERT_FALSE(ec) << folder << ": " << ec.message();
}

void makeLink(std::string const& target, std::string const& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

file_entry entryFor(std::string const& contents, bool executable) {
  return file_entry{referenceSha1(contents), executable, contents.size()};
}

// The release of `folder` built on this thread alone, with std::filesystem and OpenSSL.
release referenceInspection(std::string const& folder) {
  release expected;
  expected.valid = true;
  // The iterator yields what lies below the folder but not the folder itself, so the root, whose
  // relative path is empty, is added by hand.
  expected.directories.insert(path());
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    path const relative = pathOf(it->path().lexically_relative(folder).string());
    // Must come before the directory test: is_directory() follows links, so a link to a folder
    // would otherwise be recorded as a directory. The iterator itself does not descend into such
    // links by default.
    if (it->is_symlink()) {
      expected.symlinks[relative] = pathOf(fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      expected.directories.insert(relative);
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::string const contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Only the owner's bit counts: mode 0744 is executable, 0655 is not.
      bool const executable = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      expected.files[relative] = entryFor(contents, executable);
    }
  }
  return expected;
}

TEST(FolderInspection, RecordsFilesDirectoriesAndLinksWithoutFollowingLinks) {
  TempDir dir;
  std::string const root = dir / "root";
  std::string const big(70000, 'z');  // more than one read chunk
  makeFolder(root + "/empty");
  makeFolder(root + "/sub/deeper");
  makeFolder(dir / "elsewhere");
  writeFile(root + "/a.txt", "hello");
  writeFile(root + "/tool.sh", "#!/bin/sh\n");
  writeFile(root + "/sub/deeper/data.bin", big);
  writeFile(root + "/sub/group-exec", "g");
  writeFile(root + "/sub/empty-file", "");
  writeFile(dir / "elsewhere/hidden.txt", "not part of the release");
  ASSERT_EQ(::chmod((root + "/tool.sh").c_str(), 0744), 0);
  ASSERT_EQ(::chmod((root + "/sub/group-exec").c_str(), 0655), 0);  // only group and others may execute
  // Link targets are kept as the text stored in the link, not resolved: this one stays "../a.txt"
  // although it names the file root/a.txt.
  makeLink("../a.txt", root + "/sub/link-to-file");
  makeLink(dir / "elsewhere", root + "/link-to-folder");
  makeLink("nowhere", root + "/dangling");

  release expected;
  expected.valid = true;
  // Neither link-to-folder nor elsewhere/hidden.txt has a place among the directories and files: a
  // link to a folder is one entry in symlinks, and nothing behind it is recorded.
  expected.directories = {path(), pathOf("empty"), pathOf("sub"), pathOf("sub/deeper")};
  expected.files[pathOf("a.txt")] = entryFor("hello", false);
  expected.files[pathOf("tool.sh")] = entryFor("#!/bin/sh\n", true);
  expected.files[pathOf("sub/deeper/data.bin")] = entryFor(big, false);
  expected.files[pathOf("sub/group-exec")] = entryFor("g", false);
  expected.files[pathOf("sub/empty-file")] = entryFor("", false);
  expected.symlinks[pathOf("sub/link-to-file")] = pathOf("../a.txt");
  expected.symlinks[pathOf("link-to-folder")] = pathOf(dir / "elsewhere");
  expected.symlinks[pathOf("dangling")] = pathOf("nowhere");

  CapturedLog log;
  posix_filesystem const filesystem;
  // Starts out as an error, so the check below also proves that a successful inspection clears the
  // code it is given.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  release const found = release::fromInspectedFolder(filesystem, pathOf(root), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(found, expected) << "found:\n" << describe(found) << "expected:\n" << describe(expected);
  // A folder on disk tells nothing about where its files can be downloaded.
  EXPECT_TRUE(found.sources.empty());
  EXPECT_TRUE(log.messages("Error").empty());
}

TEST(FolderInspection, AFolderNamedByALinkIsInspectedThroughTheLink) {
  // Recorded as a link, the root made the update delete and replace it.
  TempDir dir;
  std::string const real = dir / "real";
  makeFolder(real + "/sub");
  writeFile(real + "/a.txt", "hello");
  // Only the root is looked at through its link. This link inside the folder must still come out
  // as a link, which the comparison with the reference walk checks.
  makeLink("a.txt", real + "/sub-link");
  makeLink(real, dir / "linked");
  // A chain of two links: "linked twice" leads to "linked", which leads to the real folder.
  makeLink("linked", dir / "linked twice");

  writeFile(dir / "file", "x");
  makeLink("file", dir / "link to a file");
  makeLink("nowhere", dir / "dangling");

  struct Case {
    char const* link;
    bool inspected;  // else: a link to anything but a folder names no folder to inspect
  } const cases[] = {{"linked", true}, {"linked twice", true}, {"link to a file", false}, {"dangling", false}};
  release const expected = referenceInspection(real);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.link);
    CapturedLog log;
    posix_filesystem const filesystem;
    std::error_code ec;
    release const found = release::fromInspectedFolder(filesystem, pathOf(dir / c.link), ec);
    // The empty path is the key of the root itself.
    EXPECT_TRUE(found.symlinks.find(path()) == found.symlinks.end()) << "the root is no link of the release";
    EXPECT_EQ(found.valid, c.inspected);
    EXPECT_EQ(static_cast<bool>(ec), !c.inspected) << ec.message();
    EXPECT_EQ(log.messages("Error").size(), c.inspected ? 0u : 1u);
    if (c.inspected) {
      EXPECT_EQ(found, expected) << "found:\n" << describe(found) << "expected:\n" << describe(expected);
    }
  }
}

// A failed inspection: the folder to inspect is made by `prepare` inside the test folder.
struct FailureCase {
  char const* name;
  // Gets a path at which nothing exists yet, and may leave it that way.
  std::function<void(std::string const& folder)> prepare;
  std::errc error;         // std::errc{} for none
  // Start and end are matched separately, so text between them is not checked. They may overlap,
  // as in the NamedPipe row, where the end is also the tail of the start.
  std::string errorStart;  // the start of the one expected Error message
  std::string errorEnd;    // and its end
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name. Without it a
// failure would show the struct as raw bytes.
void PrintTo(FailureCase const& row, std::ostream* out) { *out << row.name; }

class FolderInspectionFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FolderInspectionFailureTest, GivesAReleaseThatIsNotValidAndSaysWhy) {
  FailureCase const& row = GetParam();
  TempDir dir;
  std::string const folder = dir / "installed";
  row.prepare(folder);

  CapturedLog log;
  posix_filesystem const filesystem;
  std::error_code ec;
  release const found = release::fromInspectedFolder(filesystem, pathOf(folder), ec);
  EXPECT_FALSE(found.valid) << describe(found);
  // A release can be invalid with no error code set, as for the named pipe, so a caller who looks
  // at ec alone would take that inspection for a success.
  if (row.error == std::errc{}) {
    EXPECT_FALSE(ec) << ec.message();
  } else {
    EXPECT_EQ(ec, row.error) << ec.message();
  }
  std::vector<std::string> const errors = log.messages("Error");
  // Has to stop the test here, since front() of an empty vector is undefined.
  ASSERT_FALSE(errors.empty());
  std::string const& first = errors.front();
  // With position 0, rfind can match at the very start only, so this is a test for a prefix that
  // does not search the rest of the message.
  EXPECT_EQ(first.rfind(row.errorStart, 0), 0u) << first;
  // Keeps the subtraction in the next check from wrapping around when the message is shorter than
  // the expected end.
  ASSERT_GE(first.size(), row.errorEnd.size()) << first;
  EXPECT_EQ(first.substr(first.size() - row.errorEnd.size()), row.errorEnd) << first;
}

// Paths appear in messages with their parents shortened, so the expected texts hold
// "/.../installed" and "/.../pipe" and do not depend on where the temporary directory lies. The
// MissingFolder row prepares nothing at all, and FolderIsAFile puts a regular file where the
// folder should be.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderInspectionFailureTest,
    testing::Values(FailureCase{"MissingFolder", [](std::string const&) {}, std::errc::no_such_file_or_directory,
                                "symlink_status failed with path /.../installed error: ",
                                " error: No such file or directory"},
                    FailureCase{"NamedPipe",
                                [](std::string const& folder) {
                                  makeFolder(folder + "/sub");
                                  writeFile(folder + "/sub/a.txt", "a");
                                  ASSERT_EQ(::mkfifo((folder + "/sub/pipe").c_str(), 0644), 0);
                                },
                                std::errc{}, "/.../pipe is something we can't handle yet\n", "handle yet\n"},
                    FailureCase{"FolderIsAFile", [](std::string const& folder) { writeFile(folder, "not a folder"); },
                                std::errc::not_a_directory,
                                "Failed to iterate over the /.../installed directory: ", "directory: Not a directory"}),
    [](testing::TestParamInfo<FailureCase> const& info) { return std::string(info.param.name); });

// Runs `work` in a child process as the unprivileged user 65534 and returns what it wrote to
// the pipe, or nullopt when the child could not drop its privileges.
std::optional<std::string> runAsNobody(std::function<std::string()> const& work) {
  // The child writes to fds[1] and the parent reads from fds[0]. Each closes the end it does not
  // use; the parent must close its copy of the write end, or its read loop would never see the end
  // of the data.
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string out = "cannot drop privileges";
    int code = 3;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups, so the supplementary groups and the group id go first.
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      out = work();
      code = 0;
    }
    // The child leaves through _exit, which runs no destructors or exit handlers, so it does not
    // remove the parent's temporary folder or go on with the rest of the tests.
    ssize_t const written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? code : 4);
  }
  ::close(fds[1]);
  std::string received;
  char buffer[4096];
  // Reads until the end of the data before waiting for the child. The other way round, a child
  // with more output than the pipe holds would block in write while the parent blocks in waitpid.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 3 means the privileges were kept, 4 that the text was not written in full. Those and
  // death by a signal all end up as nullopt, so partial output is never returned.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return received;
}

TEST(FolderInspection, FileThatCannotBeReadGetsAnEmptySha1AndTheReleaseStaysValid) {
  TempDir dir;
  std::string const root = dir / "root";
  makeFolder(root);
  writeFile(root + "/readable", "fine");
  writeFile(root + "/secret", "hidden");
  // User 65534 needs search permission on each folder along the way, or the inspection would fail
  // before it reached the file this test is about.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/readable").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((root + "/secret").c_str(), 0000), 0);

  // Root reads every file whatever its mode, so the inspection runs as an unprivileged user.
  auto const inspect = [&root] {
    CapturedLog log;
    posix_filesystem const filesystem;
    std::error_code ec;
    release const found = release::fromInspectedFolder(filesystem, pathOf(root), ec);
    std::ostringstream out;
    out << "ec=" << ec.message() << "\n" << describe(found);
    for (std::string const& error : log.messages("Error")) out << "error " << error << "\n";
    return out.str();
  };
  std::optional<std::string> result;
  if (::geteuid() == 0) {
    result = runAsNobody(inspect);
    if (!result) GTEST_SKIP() << "could not run the inspection as an unprivileged user";
    // A folder above the test folder may be closed to other users. That says nothing about the
    // inspection, so the test is skipped, not failed.
    if (result->find("symlink_status failed") != std::string::npos) {
      GTEST_SKIP() << "the unprivileged user cannot reach the test folder: " << *result;
    }
  } else {
    result = inspect();
  }

  // The two spaces after "secret" enclose the empty SHA-1. The size is still 6, the length of
  // "hidden", because reading a file's metadata needs no read permission on the file. The error
  // code stays clear, and the only trace is one Error message.
  std::string const expected = "ec=Success\nvalid\n  dir .\n  file readable " + referenceSha1("fine") +
                               " - 4\n  file secret  - 6\nerror couldn't get file hash for /.../secret\n";
  EXPECT_EQ(*result, expected);
}

TEST(FolderInspection, PersistentCacheIsKeptInItsFileAndUsedWhileModificationTimesMatch) {
  TempDir dir;
  std::string const root = dir / "root";
  std::string const cacheFile = dir / "sha1.cache";
  makeFolder(root + "/bin");
  writeFile(root + "/bin/tool", "one");
  // Remembers the file's times to the nanosecond, to be put back after the file is rewritten.
  struct stat before {};
  ASSERT_EQ(::stat((root + "/bin/tool").c_str(), &before), 0);

  posix_filesystem const filesystem;
  std::error_code ec;
  release const first =
      release::fromInspectedFolderWithPersistentCache(filesystem, pathOf(root), pathOf(cacheFile), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(first.files.at(pathOf("bin/tool")).sha1, referenceSha1("one"));
  std::string const cached = testing_support::readFile(cacheFile);
  // A cache line starts with the path relative to the root, the separator " /#// " and the SHA-1.
  EXPECT_EQ(cached.rfind("bin/tool /#// " + referenceSha1("one") + " ", 0), 0u) << cached;

  // Same size and modification time, other contents: only a cache can still answer "one".
  writeFile(root + "/bin/tool", "two");
  // utimensat takes the access time first and the modification time second.
  timespec const times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/bin/tool").c_str(), times, 0), 0);

  release const second =
      release::fromInspectedFolderWithPersistentCache(filesystem, pathOf(root), pathOf(cacheFile), ec);
  ASSERT_FALSE(ec) << ec.message();
  // The stale SHA-1 is what is wanted here: the file now holds "two", so "one" can only have come
  // from the cache file.
  EXPECT_EQ(second.files.at(pathOf("bin/tool")).sha1, referenceSha1("one"));

  // Without the persistent cache the same file is hashed again, which proves that its contents did
  // change.
  release const fresh = release::fromInspectedFolder(filesystem, pathOf(root), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(fresh.files.at(pathOf("bin/tool")).sha1, referenceSha1("two"));
}

TEST(FolderInspection, ManyFilesHashedOnThePoolGiveTheSameReleaseAsAWalkOnOneThread) {
  TempDir dir;
  std::string const root = dir / "tree";
  // A fixed seed makes each run create the same tree, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto const next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after a few steps, the very lowest one simply
    // alternates, so eight of them are dropped. The multiplication wraps around, which is well
    // defined for unsigned numbers.
    return seed >> 8;
  };
  int made = 0;
  // Each folder takes 100 files, so a runs from 0 to 99. Sizes go from 0 to 5999 bytes, and files
  // 0, 17, 34, 51, 68 and 85 of each folder are executable.
  for (int a = 0; made < 10000; ++a) {
    std::string const folder = root + "/d" + std::to_string(a) + "/e" + std::to_string(a % 7);
    makeFolder(folder);
    for (int f = 0; f < 100 && made < 10000; ++f, ++made) {
      std::string contents(next() % 6000, '\0');
      for (char& c : contents) c = static_cast<char>(next());
      std::string const file = folder + "/f" + std::to_string(f);
      writeFile(file, contents);
      if (f % 17 == 0) {
        ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
      }
    }
    if (a % 10 == 0) makeFolder(root + "/d" + std::to_string(a) + "/empty");
    // The target is relative to the link's own folder: for a = 13 it is "e6", the folder that was
    // just filled.
    if (a % 13 == 0) makeLink("e" + std::to_string(a % 7), root + "/d" + std::to_string(a) + "/link");
  }
  release const expected = referenceInspection(root);
  // Makes sure the reference really saw the whole tree before anything is compared with it.
  ASSERT_EQ(expected.files.size(), 10000u);

  logging::setLogHandler([](std::string_view) {});  // ten thousand cache lines are of no interest
  posix_filesystem const filesystem;
  for (int round = 0; round < 2; ++round) {
    std::error_code ec;
    release const found = release::fromInspectedFolder(filesystem, pathOf(root), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(found.valid);
    // Compared part by part so that a failure names the part that differs. The files are compared
    // by number and then as a plain truth value, because EXPECT_EQ would print all ten thousand
    // entries.
    EXPECT_EQ(found.directories, expected.directories);
    EXPECT_EQ(found.symlinks, expected.symlinks);
    EXPECT_EQ(found.files.size(), expected.files.size());
    EXPECT_TRUE(found == expected) << "round " << round;
  }
}

}  // namespace
}  // namespace trovel
