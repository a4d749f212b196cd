/*
 * Runs posix_filesystem against real entries on disk and compares its return values and error
 * codes with what the kernel is expected to report. A test typically builds entries with the
 * fixture's makeFile, makeDir and makeLink, calls a method of fs on paths from at(), and then
 * looks at the result through plain system calls or readFile, so that the class is not judged by
 * its own answers alone. Many tests walk a table of cases, and in some of them a row works on what
 * earlier rows left behind. Umask, environment, working directory and stderr belong to the whole
 * process, so tests that touch them have to put them back.
 */
#include "filesystem/posix_filesystem.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem_fixture.h"
#include "support/temp_dir.h"

namespace orvane::filesystem {
namespace {

using testing_fs::dirty;
using testing_fs::err;

// The largest 64-bit value plays two parts: file_size returns it when there is no size to give,
// and read_regular_file takes it as a limit that no file reaches.
constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();

class PosixFilesystemTest : public testing_fs::FilesystemTest {};

TEST_F(PosixFilesystemTest, StatusOfEveryKindOfEntry) {
  makeFile("file", "12345");
  makeFile("exe", "", 0755);
  makeDir("dir");
  makeLink("file_link", "file");
  makeLink("dir_link", "dir");
  makeLink("dangling", "nowhere");
  makeLink("loop1", "loop2");
  makeLink("loop2", "loop1");
  ASSERT_EQ(::mkfifo(native("pipe").c_str(), 0644), 0);
  int const sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string const socketPath = native("sock");
  // sun_path is a short fixed array, so a deep temporary folder has to stop the test here. The
  // comparison is strict because copy() writes no terminator: the last zero comes from the
  // zero-initialised address and needs one byte of its own.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  // Binding is what creates the entry on disk. It stays there after the descriptor is closed, so
  // the table below can still query it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  // Each row holds the answers of three queries about one name: followed is the type from status,
  // own the type from symlink_status, which differs for links, and exists follows links as status
  // does. For permissions, none means a known mode without the owner's execute bit, while unknown
  // means that there was no mode to read.
  struct Case {
    std::string name;  // below the temporary folder, or absolute
    file_type followed;
    file_type own;
    bool exists;
    perms permissions;
    std::error_code error;  // of status, exists and symlink_status (unless a link stops it)
  };
  // Linux file systems commonly stop at 255 bytes for one name, so 300 gives ENAMETOOLONG. That
  // row is the counterpart to the missing ones: an absent entry, or one below a regular file, is
  // the plain answer not_found with no error, whereas a name that cannot be looked up is unknown
  // with an error.
  std::string const longName(300, 'n');
  Case const cases[] = {
      {"file", file_type::regular, file_type::regular, true, perms::none, {}},
      {"exe", file_type::regular, file_type::regular, true, perms::owner_exec, {}},
      {"dir", file_type::directory, file_type::directory, true, perms::owner_exec, {}},
      {"file_link", file_type::regular, file_type::symlink, true, perms::none, {}},
      {"dir_link", file_type::directory, file_type::symlink, true, perms::owner_exec, {}},
      {"dangling", file_type::not_found, file_type::symlink, false, perms::unknown, {}},
      {"pipe", file_type::fifo, file_type::fifo, true, perms::none, {}},
      {"sock", file_type::socket, file_type::socket, true, perms::owner_exec, {}},
      {"/dev/null", file_type::character, file_type::character, true, perms::none, {}},
      {"missing", file_type::not_found, file_type::not_found, false, perms::unknown, {}},
      {"file/below", file_type::not_found, file_type::not_found, false, perms::unknown, {}},
      {"missing/below", file_type::not_found, file_type::not_found, false, perms::unknown, {}},
      {longName, file_type::unknown, file_type::unknown, false, perms::unknown, err(ENAMETOOLONG)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    path const p = c.name[0] == '/' ? path::fromUnixyPath(c.name) : at(c.name);
    std::error_code ec = dirty();
    file_status const followed = fs.status(p, ec);
    EXPECT_EQ(ec, c.error);
    EXPECT_EQ(followed.type, c.followed);
    // The mode of a bound socket depends on the umask and that of /dev/null on the system, so
    // permissions are not compared for these two.
    if (c.name != "sock" && c.name != "/dev/null") {
      EXPECT_EQ(followed.permissions, c.permissions);
    }
    ec = dirty();
    EXPECT_EQ(fs.symlink_status(p, ec).type, c.own);
    EXPECT_EQ(ec, c.error);
    ec = dirty();
    EXPECT_EQ(fs.exists(p, ec), c.exists);
    EXPECT_EQ(ec, c.error);
  }

  // A cycle of links is an error for the queries that follow links, not for lstat.
  std::error_code ec;
  EXPECT_EQ(fs.status(at("loop1"), ec).type, file_type::unknown);
  EXPECT_EQ(ec, err(ELOOP));
  EXPECT_FALSE(fs.exists(at("loop1"), ec));
  EXPECT_EQ(ec, err(ELOOP));
  // ec still holds ELOOP from the call before, so the check after this one also shows that a
  // successful query clears an old error.
  EXPECT_EQ(fs.symlink_status(at("loop1"), ec).type, file_type::symlink);
  EXPECT_FALSE(ec);
}

TEST_F(PosixFilesystemTest, FileSizeOfPaths) {
  makeFile("file", "12345");
  makeDir("dir");
  makeLink("link", "file");
  std::error_code ec = dirty();
  EXPECT_EQ(fs.file_size(at("file"), ec), 5u);
  EXPECT_FALSE(ec);
  // Five is the size of the target. The link's own stored text, "file", is four bytes long, so a
  // query that did not follow the link would be noticed.
  EXPECT_EQ(fs.file_size(at("link"), ec), 5u);
  ec = dirty();
  // A directory has no size to give, but asking is no failure. A caller has to look at ec, not
  // just at the returned value, to tell this case from the missing file below.
  EXPECT_EQ(fs.file_size(at("dir"), ec), kNoSize);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs.file_size(at("missing"), ec), kNoSize);
  EXPECT_EQ(ec, err(ENOENT));
}

TEST_F(PosixFilesystemTest, ReadSymlink) {
  makeFile("file");
  makeLink("relative", "../x/./y");
  makeLink("absolute", native("file"));
  std::error_code ec = dirty();
  // Reading a link parses its text and does not resolve it: "../x/./y" loses the "." but keeps the
  // "..", and the empty root keeps it relative. The target need not exist.
  path const relative = fs.read_symlink(at("relative"), ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(relative.root, "");
  EXPECT_EQ(std::vector<std::string>(relative.components.begin(), relative.components.end()),
            (std::vector<std::string>{"..", "x", "y"}));
  EXPECT_EQ(fs.read_symlink(at("absolute"), ec), at("file"));
  EXPECT_FALSE(ec);

  EXPECT_TRUE(fs.read_symlink(at("file"), ec).empty());
  EXPECT_EQ(ec, err(EINVAL));
  EXPECT_TRUE(fs.read_symlink(at("missing"), ec).empty());
  EXPECT_EQ(ec, err(ENOENT));
}

// The links of /proc/self/fd store a size far smaller than their target; a target longer than
// the first 1024-byte guess needs the buffer to grow more than once.
TEST_F(PosixFilesystemTest, ReadSymlinkOfTargetLongerThanItsStoredSize) {
  std::string relative;
  // Twelve folder names of 200 characters with a slash each make 12 * 201 = 2412 characters, and
  // "file" brings the relative path to 2416. That is beyond 2048, so one doubling of a 1024-byte
  // buffer is still too small, while each single name stays below the usual limit of 255.
  for (int i = 0; i < 12; ++i) {
    relative += std::string(200, static_cast<char>('a' + i));
    makeDir(relative);
    relative += "/";
  }
  relative += "file";
  makeFile(relative, "x");
  int const fd = ::open(native(relative).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  path const link = path::fromUnixyPath("/proc/self/fd/" + std::to_string(fd));
  struct stat st {};
  ASSERT_EQ(::lstat(link.toUnixyPath().c_str(), &st), 0);
  // The kernel reports the path of an open file with links already resolved, so the expectation
  // has to start from the resolved temporary folder.
  std::string const expected = resolvedTmp().toUnixyPath() + "/" + relative;
  ASSERT_GT(expected.size(), 2048u);
  ASSERT_LT(static_cast<std::size_t>(st.st_size), expected.size()) << "the kernel stores the whole size here";

  std::error_code ec;
  // The entry in /proc/self/fd exists just as long as the descriptor is open, so the link has to
  // be read before the close.
  path const target = fs.read_symlink(link, ec);
  ::close(fd);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(target.toUnixyPath(), expected);
}

TEST_F(PosixFilesystemTest, IsWritable) {
  makeFile("file");
  makeDir("dir");
  std::error_code ec = dirty();
  EXPECT_TRUE(fs.is_writable(at("file"), ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs.is_writable(at("dir"), ec));
  EXPECT_FALSE(fs.is_writable(at("missing"), ec));
  EXPECT_EQ(ec, err(ENOENT));
}

TEST_F(PosixFilesystemTest, IsWritableDeniedIsFalseWithoutError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read and write any file regardless of its mode";
  makeFile("locked", "", 0400);
  std::error_code ec = dirty();
  // Being refused by the mode is a valid answer to the question, so the result is false with ec
  // cleared. A missing entry, in the test above, gives false with ENOENT instead.
  EXPECT_FALSE(fs.is_writable(at("locked"), ec));
  EXPECT_FALSE(ec);
}

TEST_F(PosixFilesystemTest, OpenDirectoryListsNamesWithoutDots) {
  makeDir("dir");
  makeFile("dir/a");
  makeDir("dir/b");
  makeLink("dir/c", "a");
  std::error_code ec = dirty();
  auto reader = fs.open_directory(at("dir"), ec);
  ASSERT_FALSE(ec);
  // Directory order is unspecified, so the names are collected in sorted form. A multiset, unlike
  // a set, also exposes a name that is listed twice.
  std::multiset<std::string> names;
  std::string name;
  while (reader->advance(ec, name)) names.insert(name);
  EXPECT_FALSE(ec);
  // The call that finds the end returns false without an error and empties name, so the last entry
  // cannot be mistaken for a further one.
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(reader->finished());
  EXPECT_EQ(names, (std::multiset<std::string>{"a", "b", "c"}));

  struct Case {
    std::string name;
    std::error_code error;
  };
  makeFile("file");
  // A failed open still hands back a reader, one that is already finished, so callers may use the
  // pointer without a null check. Advancing it is an error, EINVAL, and not a quiet end of the
  // listing; the stale name is emptied as well.
  for (Case const& c : {Case{"missing", err(ENOENT)}, Case{"file", err(ENOTDIR)}}) {
    SCOPED_TRACE(c.name);
    ec.clear();
    auto failed = fs.open_directory(at(c.name), ec);
    EXPECT_EQ(ec, c.error);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->finished());
    ec.clear();
    name = "stale";
    EXPECT_FALSE(failed->advance(ec, name));
    EXPECT_EQ(ec, err(EINVAL));
    EXPECT_TRUE(name.empty());
  }
}

TEST_F(PosixFilesystemTest, MkdirAndRmdir) {
  makeFile("file");
  makeDir("dir");
  makeLink("dir_link", "dir");
  // The umask can be read only by setting it, so it is set to zero and put back at once. It is
  // needed for the mode expected below: with a mask of 022, 0775 & ~022 gives 0755.
  mode_t const mask = ::umask(0);
  ::umask(mask);

  struct Case {
    std::string name;
    bool ok;
    std::error_code error;
  };
  // A directory that already exists counts as created, but a link to a directory does not: the
  // look at the existing entry must not follow links, or the dir_link row would succeed.
  Case const cases[] = {
      {"new", true, {}},
      {"dir", true, {}},
      {"file", false, err(EEXIST)},
      {"dir_link", false, err(EEXIST)},
      {"missing/new", false, err(ENOENT)},
      {"file/new", false, err(ENOTDIR)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec = dirty();
    EXPECT_EQ(fs.mkdir(at(c.name), ec), c.ok);
    EXPECT_EQ(ec, c.error);
  }
  EXPECT_EQ(modeOf("new"), 0775 & ~mask);

  makeFile("new/child");
  std::error_code ec;
  EXPECT_FALSE(fs.rmdir(at("new"), ec));
  EXPECT_EQ(ec, err(ENOTEMPTY));
  // The child is removed with a plain unlink so that the second rmdir meets an empty folder; the
  // first attempt must have left both folder and child in place.
  ASSERT_EQ(::unlink(native("new/child").c_str()), 0);
  EXPECT_TRUE(fs.rmdir(at("new"), ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(present("new"));
}

TEST_F(PosixFilesystemTest, MkdirOfOneDirectoryFromManyThreadsSucceedsInEach) {
  // The existence check and the creation are two steps; whoever loses the race must still
  // see an existing directory as created.
  constexpr int kRounds = 200;
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  for (int round = 0; round < kRounds; ++round) {
    // Every round needs a fresh name. With a name used before, the directory would exist from the
    // start and there would be no race to create it.
    path const target = at("race" + std::to_string(round));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        std::error_code ec;
        // A false result and a leftover error both count as failure, since the thread that loses
        // the race must get true and a clear ec. The lambda captures by reference, which works
        // because target and failures outlive the threads joined at the end of the round.
        if (!fs.mkdir(target, ec) || ec) ++failures;
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(PosixFilesystemTest, RenameReplacesAnExistingTarget) {
  makeFile("from", "new content");
  makeFile("to", "old");
  std::error_code ec = dirty();
  EXPECT_TRUE(fs.rename(at("from"), at("to"), ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(present("from"));
  EXPECT_EQ(testing_support::readFile(native("to")), "new content");

  EXPECT_FALSE(fs.rename(at("missing"), at("to"), ec));
  EXPECT_EQ(ec, err(ENOENT));
  makeDir("dir");
  makeFile("dir/x");
  // A file cannot take the place of a directory. The check after it makes sure that the refused
  // rename left the source where it was, with its contents.
  EXPECT_FALSE(fs.rename(at("to"), at("dir"), ec));
  EXPECT_EQ(ec, err(EISDIR));
  EXPECT_EQ(testing_support::readFile(native("to")), "new content");
}

TEST_F(PosixFilesystemTest, ExchangeSwapsTwoFoldersOrChangesNothing) {
  makeDir("a");
  makeFile("a/one", "from a");
  makeDir("b");
  makeFile("b/two", "from b");
  makeLink("link", "a");

  // The rows share the entries a, b and link and build on each other, so their order is part of
  // the test: reordering them changes the contents expected after the loop.
  struct Case {
    char const* name;
    char const* first;
    char const* second;
    std::error_code error;
  } const cases[] = {
      {"two folders", "a", "b", {}},
      {"a folder and a link", "b", "link", {}},
      {"a missing entry", "a", "missing", err(ENOENT)},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    std::error_code ec = dirty();
    EXPECT_EQ(fs.exchange(at(row.first), at(row.second), ec), !row.error);
    EXPECT_EQ(ec, row.error);
    // Neither success nor ENOENT may look like a file system that is unable to exchange, or a
    // caller could not tell a missing entry from a missing feature.
    EXPECT_FALSE(exchange_refused(ec));
  }
  // After the first row a holds two and b one; the second row swapped b (now holding one) and
  // the link; the third changed nothing.
  EXPECT_EQ(testing_support::readFile(native("a/two")), "from b");
  EXPECT_EQ(testing_support::readFile(native("link/one")), "from a");
  std::error_code ec;
  // Reading b as a link with the stored text "a" shows that the second row swapped the link itself
  // and not the folder it names.
  EXPECT_EQ(fs.read_symlink(at("b"), ec), path::fromUnixyPath("a"));
  EXPECT_FALSE(present("missing"));
}

TEST(ExchangeRefused, OnlyTheErrorsOfAFileSystemThatCannotExchange) {
  struct Case {
    int value;
    bool refused;
  } const cases[] = {{EINVAL, true},  {ENOSYS, true}, {ENOTSUP, true}, {EOPNOTSUPP, true},
                     {ENOENT, false}, {EXDEV, false}, {EACCES, false}, {EBUSY, false}};
  for (Case const& row : cases) {
    EXPECT_EQ(exchange_refused(err(row.value)), row.refused) << std::strerror(row.value);
  }
  // The same number in another category is a different error, so the function has to compare the
  // category too and not just value().
  EXPECT_FALSE(exchange_refused(std::error_code(EINVAL, std::system_category()))) << "another category";
}

TEST_F(PosixFilesystemTest, HardLinkGivesTheSameFileASecondName) {
  makeFile("file", "shared", 0755);
  makeLink("link", "file");
  makeFile("taken", "other");

  std::error_code ec = dirty();
  ASSERT_TRUE(fs.hard_link(at("file"), at("second"), ec)) << ec.message();
  EXPECT_FALSE(ec);
  // Equal inode numbers show that both names lead to one file, and the link count of 2 stands for
  // the first name plus the new one. A copy would have its own inode and a count of 1.
  struct stat first {};
  struct stat second {};
  ASSERT_EQ(::lstat(native("file").c_str(), &first), 0);
  ASSERT_EQ(::lstat(native("second").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(second.st_nlink, 2u);

  // A link is linked itself, not what it names.
  ASSERT_TRUE(fs.hard_link(at("link"), at("link2"), ec)) << ec.message();
  EXPECT_EQ(fs.symlink_status(at("link2"), ec).type, file_type::symlink);

  struct Case {
    char const* name;
    char const* existing;
    char const* link;
    std::error_code error;
  } const failures[] = {
      {"an entry of that name", "file", "taken", err(EEXIST)},
      {"a missing file", "missing", "third", err(ENOENT)},
  };
  for (Case const& row : failures) {
    SCOPED_TRACE(row.name);
    ec.clear();
    EXPECT_FALSE(fs.hard_link(at(row.existing), at(row.link), ec));
    EXPECT_EQ(ec, row.error);
  }
  EXPECT_EQ(testing_support::readFile(native("taken")), "other");
}

TEST_F(PosixFilesystemTest, CloneFileCopiesContentsAndBitsOrLeavesNothing) {
  makeFile("file", "cloned contents", 0750);
  std::error_code ec = dirty();
  // Whether cloning works depends on the file system below the temporary folder, so both outcomes
  // are accepted, each with its own conditions. A clone has equal contents and mode but a separate
  // inode, unlike the result of hard_link.
  if (fs.clone_file(at("file"), at("clone"), ec)) {
    EXPECT_FALSE(ec);
    EXPECT_EQ(testing_support::readFile(native("clone")), "cloned contents");
    EXPECT_EQ(modeOf("clone"), 0750u);
    struct stat original {};
    struct stat clone {};
    ASSERT_EQ(::lstat(native("file").c_str(), &original), 0);
    ASSERT_EQ(::lstat(native("clone").c_str(), &clone), 0);
    EXPECT_NE(original.st_ino, clone.st_ino) << "a file of its own";
  } else {
    // This file system cannot clone: it says so, and no half-made clone stays.
    EXPECT_TRUE(ec == std::errc::operation_not_supported || ec == std::errc::inappropriate_io_control_operation ||
                ec == std::errc::invalid_argument || ec == std::errc::cross_device_link)
        << ec.message();
    EXPECT_FALSE(present("clone"));
  }

  makeFile("taken", "other");
  ec.clear();
  // These two failures are expected whether or not the file system can clone. An existing target
  // or a missing source therefore has to be reported as such, and not hidden behind an error about
  // cloning being unsupported.
  EXPECT_FALSE(fs.clone_file(at("file"), at("taken"), ec));
  EXPECT_EQ(ec, err(EEXIST));
  EXPECT_EQ(testing_support::readFile(native("taken")), "other");
  ec.clear();
  EXPECT_FALSE(fs.clone_file(at("missing"), at("other"), ec));
  EXPECT_EQ(ec, err(ENOENT));
  EXPECT_FALSE(present("other"));
}

TEST_F(PosixFilesystemTest, SymlinkAnnouncesItselfAndPointsToTheTarget) {
  makeFile("file");
  std::error_code ec = dirty();
  ::testing::internal::CaptureStderr();
  // The link to be created comes first and its target second, while the announcement names them
  // the other way round: the target as it was given, then the full path of the link.
  bool const ok = fs.symlink(at("link"), path::fromUnixyPath("file"), ec);
  std::string const announced = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(ec);
  EXPECT_EQ(announced, "Symlink file : " + native("link") + "\n");
  EXPECT_EQ(fs.read_symlink(at("link"), ec).toUnixyPath(), "file");
  EXPECT_EQ(fs.status(at("link"), ec).type, file_type::regular);

  ::testing::internal::CaptureStderr();
  // An entry at the link's name stops the call with EEXIST. The capture just keeps any output away
  // from the test log; its text is not checked.
  EXPECT_FALSE(fs.symlink(at("link"), at("other"), ec));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ec, err(EEXIST));
}

TEST_F(PosixFilesystemTest, SetExecutable) {
  makeFile("plain", "", 0644);
  makeFile("all", "", 0777);
  makeDir("dir");
  makeLink("link", "plain");
  std::error_code ec = dirty();
  // The change covers the execute bits of owner, group and others and leaves the rest: 0644 | 0111
  // gives 0755, and 0777 without 0111 gives 0666. The status, in contrast, reports just the
  // owner's bit.
  EXPECT_TRUE(fs.set_executable(at("plain"), true, ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(modeOf("plain"), 0755u);
  EXPECT_EQ(fs.status(at("plain"), ec).permissions, perms::owner_exec);
  EXPECT_TRUE(fs.set_executable(at("all"), false, ec));
  EXPECT_EQ(modeOf("all"), 0666u);
  EXPECT_EQ(fs.status(at("all"), ec).permissions, perms::none);

  struct Case {
    std::string name;
    std::error_code error;
  };
  // Only regular files are accepted. The link is refused even though it names a regular file, so
  // the type has to be taken from the entry itself, not from its target.
  for (Case const& c : {Case{"dir", err(EINVAL)}, Case{"link", err(EINVAL)}, Case{"missing", err(ENOENT)}}) {
    SCOPED_TRACE(c.name);
    ec.clear();
    EXPECT_FALSE(fs.set_executable(at(c.name), true, ec));
    EXPECT_EQ(ec, c.error);
  }
  EXPECT_EQ(modeOf("dir"), 0755u);
}

TEST_F(PosixFilesystemTest, LastWriteTimeIsTheEntrysOwnInMicroseconds) {
  makeFile("file");
  makeLink("link", "file");
  // The first element is the access time and the second the modification time, which is the one
  // read here. Nanoseconds are cut off, not rounded: 123456789 ns become 123456 µs where rounding
  // would give 123457, and the link's 999 ns become 0.
  timespec const fileTimes[2] = {{1600000000, 0}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, native("file").c_str(), fileTimes, 0), 0);
  timespec const linkTimes[2] = {{1500000000, 0}, {1500000000, 999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, native("link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

  std::error_code ec = dirty();
  EXPECT_EQ(fs.last_write_time(at("file"), ec).time_since_epoch().count(), 1600000000123456);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs.last_write_time(at("link"), ec).time_since_epoch().count(), 1500000000000000);
  EXPECT_EQ(fs.last_write_time(at("missing"), ec), file_time());
  EXPECT_EQ(ec, err(ENOENT));

  // The status carries the same time, and a regular file's size, from its one query: the
  // entry's own for symlink_status, the link target's for status.
  ASSERT_EQ(::truncate(native("file").c_str(), 5), 0);
  // Truncating changes the modification time to the present, so the known time has to be set again
  // after the size.
  ASSERT_EQ(::utimensat(AT_FDCWD, native("file").c_str(), fileTimes, 0), 0);
  file_status const file = fs.symlink_status(at("file"), ec);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.last_write.time_since_epoch().count(), 1600000000123456);
  file_status const link = fs.symlink_status(at("link"), ec);
  EXPECT_EQ(link.type, file_type::symlink);
  // lstat would give 4 for this link, the length of its text "file", but the status carries a size
  // for regular files and leaves it at 0 here.
  EXPECT_EQ(link.size, 0u);
  EXPECT_EQ(link.last_write.time_since_epoch().count(), 1500000000000000);
  file_status const followed = fs.status(at("link"), ec);
  EXPECT_EQ(followed.size, 5u);
  EXPECT_EQ(followed.last_write.time_since_epoch().count(), 1600000000123456);
  EXPECT_FALSE(ec);
}

TEST_F(PosixFilesystemTest, FileContentOperations) {
  std::error_code ec = dirty();
  file_handle out = fs.open_file(at("data"), "wb", ec);
  ASSERT_TRUE(out.is_open());
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs.write_file(out, "hello world", 11, ec));
  EXPECT_TRUE(fs.write_file(out, nullptr, 0, ec));
  // The size has to include bytes just written through the handle, although the file is not yet
  // closed. The null pointer in the write before it is allowed because the length is zero.
  EXPECT_EQ(fs.file_size(out, ec), 11u);
  // Offset 6 is the "w" of "hello world", so the single byte written next replaces it and the file
  // stays 11 bytes long.
  EXPECT_TRUE(fs.set_file_pointer(out, 6, ec));
  EXPECT_TRUE(fs.write_file(out, "W", 1, ec));
  std::string unread;
  EXPECT_FALSE(fs.read_file(out, unread, 4, ec)) << "a write-only stream cannot be read";
  EXPECT_EQ(ec, err(EIO));
  ec.clear();
  EXPECT_TRUE(fs.close_file(out, ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(testing_support::readFile(native("data")), "hello World");

  file_handle in = fs.open_file(at("data"), "rb", ec);
  ASSERT_TRUE(in.is_open());
  std::string buffer = "previous";
  // A read replaces the buffer and does not append to it, so even a read of zero bytes empties it.
  EXPECT_TRUE(fs.read_file(in, buffer, 0, ec));
  EXPECT_EQ(buffer, "");
  EXPECT_TRUE(fs.read_file(in, buffer, 5, ec));
  EXPECT_EQ(buffer, "hello");
  // Asking for the size must not move the read position: the next read goes on at offset 5 and
  // yields " World".
  EXPECT_EQ(fs.file_size(in, ec), 11u);
  EXPECT_TRUE(fs.read_file(in, buffer, 100, ec)) << "a short read at the end of the file succeeds";
  EXPECT_EQ(buffer, " World");
  // At the end of the file a read succeeds with an empty buffer and no error, so the empty buffer
  // is the caller's sign to stop. Setting the pointer afterwards makes the stream readable again.
  EXPECT_TRUE(fs.read_file(in, buffer, 100, ec));
  EXPECT_EQ(buffer, "");
  EXPECT_TRUE(fs.set_file_pointer(in, 1, ec));
  EXPECT_TRUE(fs.read_file(in, buffer, 4, ec));
  EXPECT_EQ(buffer, "ello");
  EXPECT_FALSE(fs.write_file(in, "x", 1, ec)) << "a read-only stream cannot be written";
  EXPECT_EQ(ec, err(EBADF));
  EXPECT_TRUE(fs.close_file(in, ec));
  EXPECT_TRUE(fs.close_file(in, ec)) << "closing a closed handle succeeds";
  EXPECT_FALSE(ec);
}

TEST_F(PosixFilesystemTest, ReadRegularFileReadsOnlySmallRegularFiles) {
  makeFile("small", "hello");
  makeFile("empty");
  makeFile("at limit", std::string(64, 'x'));
  makeFile("over limit", std::string(65, 'x'));
  makeLink("link to small", "small");
  makeDir("folder");
  ASSERT_EQ(::mkfifo(native("pipe").c_str(), 0600), 0);
  // 100 GB without a byte on disk: the read must not even reserve a buffer for it.
  makeFile("huge");
  // Here 100 << 30 is 107374182400 bytes. Truncating a file upwards leaves a hole, so the size is
  // reported without the data being stored.
  ASSERT_EQ(::truncate(native("huge").c_str(), off_t{100} << 30), 0);
  struct Case {
    char const* name;
    std::string path;
    std::optional<std::string> content;  // nullopt: fails
    std::error_code error;
  } const cases[] = {
      {"small file", native("small"), "hello", {}},
      {"empty file", native("empty"), "", {}},
      {"exactly the limit", native("at limit"), std::string(64, 'x'), {}},
      {"one byte over the limit", native("over limit"), std::nullopt, err(EFBIG)},
      {"a link to a regular file is followed", native("link to small"), "hello", {}},
      {"a folder", native("folder"), std::nullopt, err(EINVAL)},
      {"a pipe without a writer is not waited on", native("pipe"), std::nullopt, err(EINVAL)},
      {"a character device", "/dev/zero", std::nullopt, err(EINVAL)},
      {"a sparse 100 GB file", native("huge"), std::nullopt, err(EFBIG)},
      {"missing", native("missing"), std::nullopt, err(ENOENT)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec = dirty();
    std::string out = "previous";
    // The limit is inclusive: 64 bytes pass and 65 give EFBIG. On failure the output is emptied as
    // well, so only the return value and ec tell a refused file from an empty one.
    bool const read = fs.read_regular_file(path::fromUnixyPath(c.path), 64, out, ec);
    EXPECT_EQ(read, c.content.has_value());
    EXPECT_EQ(ec, c.error);
    EXPECT_EQ(out, c.content.value_or(""));
  }
}

TEST_F(PosixFilesystemTest, ReadRegularFileWithoutALimitReadsLargeFiles) {
  std::string const content(300000, 'y');
  makeFile("large", content);
  std::error_code ec;
  std::string out;
  // The limit is the largest value of its type, so adding one to it wraps to 0; a size check
  // written that way would refuse every file with contents.
  EXPECT_TRUE(fs.read_regular_file(at("large"), kNoSize, out, ec));
  EXPECT_FALSE(ec);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 300000-character strings.
  EXPECT_TRUE(out == content);
}

TEST_F(PosixFilesystemTest, FileOperationsOnHandlesThatAreNotOpen) {
  // A default-constructed handle has no stream behind it. Each operation has to notice this and
  // answer EINVAL before it touches the stream.
  file_handle none;
  std::string buffer;
  std::error_code ec;
  EXPECT_EQ(fs.file_size(none, ec), kNoSize);
  EXPECT_EQ(ec, err(EINVAL));
  ec.clear();
  EXPECT_FALSE(fs.read_file(none, buffer, 1, ec));
  EXPECT_EQ(ec, err(EINVAL));
  ec.clear();
  EXPECT_FALSE(fs.write_file(none, "x", 1, ec));
  EXPECT_EQ(ec, err(EINVAL));
  ec.clear();
  EXPECT_FALSE(fs.set_file_pointer(none, 0, ec));
  EXPECT_EQ(ec, err(EINVAL));

  struct Case {
    std::string name;
    char const* mode;
    std::error_code error;
  };
  makeDir("dir");
  for (Case const& c :
       {Case{"missing", "rb", err(ENOENT)}, Case{"missing/x", "wb", err(ENOENT)}, Case{"dir", "w", err(EISDIR)}}) {
    SCOPED_TRACE(c.name);
    ec.clear();
    file_handle const failed = fs.open_file(at(c.name), c.mode, ec);
    EXPECT_FALSE(failed.is_open());
    EXPECT_EQ(ec, c.error);
  }
}

TEST_F(PosixFilesystemTest, ResizeCreatesOrTruncates) {
  makeFile("existing", "old content that is longer");
  struct Case {
    std::string name;
    std::uint64_t size;
  };
  // Old contents are dropped, not shortened: "existing" resized to 4 must hold four zero bytes and
  // not "old ". Sizes 0 and 1 are the edges for an implementation that extends a file by writing
  // its last byte, as size 0 has no last byte.
  for (Case const& c : {Case{"existing", 4}, Case{"new", 10}, Case{"empty", 0}, Case{"one", 1}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec = dirty();
    EXPECT_TRUE(fs.resize(at(c.name), c.size, ec));
    EXPECT_FALSE(ec);
    EXPECT_EQ(testing_support::readFile(native(c.name)), std::string(c.size, '\0'));
  }
  std::error_code ec;
  EXPECT_FALSE(fs.resize(at("missing/x"), 3, ec));
  EXPECT_EQ(ec, err(ENOENT));
}

TEST_F(PosixFilesystemTest, TempDirectoryPathReadsTheVariablesInOrder) {
  char const* const names[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
  // The values are copied because later setenv calls may invalidate the pointers from getenv. The
  // optional keeps an unset variable apart from one set to an empty string, so that both can be
  // restored as they were.
  std::optional<std::string> saved[4];
  for (int i = 0; i < 4; ++i) {
    if (char const* value = std::getenv(names[i])) saved[i] = value;
  }
  struct Case {
    char const* values[4];
    std::string expected;
  };
  // The first usable value in the order of names wins, and it comes back in normal form: "/a/"
  // becomes "/a" and "/d//e" becomes "/d/e". The test creates none of these folders, so the method
  // must not insist that they exist.
  Case const cases[] = {
      {{nullptr, "/var/x", nullptr, nullptr}, "/var/x"},
      {{nullptr, nullptr, nullptr, nullptr}, "/tmp"},
      {{"/a/", "/b", "/c", "/d"}, "/a"},
      {{nullptr, nullptr, "/c", "/d"}, "/c"},
      {{nullptr, nullptr, nullptr, "/d//e"}, "/d/e"},
      // Empty or relative values count as unset: they would depend on the working directory.
      {{"", "/b", nullptr, nullptr}, "/b"},
      {{"tmp", "", "./t", "/d"}, "/d"},
      {{"", "relative", nullptr, nullptr}, "/tmp"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.expected);
    // All four variables are set or removed for every row, so that no value from the row before,
    // or from the environment of the test run, can decide the result.
    for (int i = 0; i < 4; ++i) {
      if (c.values[i]) {
        ::setenv(names[i], c.values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    std::error_code ec = dirty();
    EXPECT_EQ(fs.temp_directory_path(ec).toUnixyPath(), c.expected);
    EXPECT_FALSE(ec);
  }
  for (int i = 0; i < 4; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

TEST_F(PosixFilesystemTest, ChdirGetcwdAndAbsolutePath) {
  // Changing the directory moves the whole process and so affects relative paths in other tests;
  // the guard is therefore set up before the first chdir.
  testing_fs::CurrentDirectoryGuard guard;
  makeDir("dir");
  makeLink("link", "dir");
  std::error_code ec = dirty();
  EXPECT_TRUE(fs.chdir(at("link"), ec));
  EXPECT_FALSE(ec);
  ec = dirty();
  EXPECT_EQ(fs.getcwd(ec), resolvedTmp() / "dir");
  EXPECT_FALSE(ec);
  // The path is resolved against the current directory, which is dir: ".." leads to the temporary
  // folder, and link leads back into dir. Links are resolved, which requires the entry to exist,
  // so the missing name below gives an empty path and ENOENT.
  EXPECT_EQ(fs.absolute_path(path::fromUnixyPath("../link/./"), ec), resolvedTmp() / "dir");
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs.absolute_path(path::fromUnixyPath("missing"), ec).empty());
  EXPECT_EQ(ec, err(ENOENT));
  EXPECT_FALSE(fs.chdir(at("missing"), ec));
  EXPECT_EQ(ec, err(ENOENT));
}

TEST_F(PosixFilesystemTest, SpaceWalksUpToAnExistingAncestor) {
  makeFile("file");
  struct Case {
    std::string name;
  };
  // The empty name is the temporary folder itself. For "missing/deeper/still" the search goes up
  // through three absent names until it reaches that folder, and the absent names must leave no
  // error in ec.
  for (Case const& c : {Case{""}, Case{"missing/deeper/still"}, Case{"file"}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec = dirty();
    space_info const info = fs.space(at(c.name), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(info.valid);
    EXPECT_GT(info.capacity, 0u);
    EXPECT_GE(info.capacity, info.free);
    // The space available to ordinary users can be smaller than the free space, as file systems
    // may reserve blocks for root; hence the chain capacity >= free >= available.
    EXPECT_GE(info.free, info.available);
  }
  makeLink("loop1", "loop2");
  makeLink("loop2", "loop1");
  std::error_code ec;
  // Just a missing name lets the search move up. A cycle of links is a real error, so it ends the
  // search, and all numbers stay zero with valid unset.
  space_info const failed = fs.space(at("loop1/x"), ec);
  EXPECT_EQ(ec, err(ELOOP));
  EXPECT_FALSE(failed.valid);
  EXPECT_EQ(failed.capacity + failed.free + failed.available, 0u);
}

TEST_F(PosixFilesystemTest, RemoveImplRemovesFilesLinksAndEmptyDirectories) {
  makeFile("file");
  makeDir("dir");
  makeDir("full");
  makeFile("full/x");
  makeLink("link", "full");
  struct Case {
    std::string name;
    bool ok;
    std::error_code error;
  };
  Case const cases[] = {
      {"file", true, {}},
      {"dir", true, {}},
      {"link", true, {}},
      {"full", false, err(ENOTEMPTY)},
      {"missing", false, err(ENOENT)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec = dirty();
    EXPECT_EQ(fs.remove_impl(at(c.name), ec), c.ok);
    EXPECT_EQ(ec, c.error);
    EXPECT_EQ(present(c.name), c.name == "full");
  }
  // The link row removed a link to this folder, and the full row was refused. The file still being
  // there shows that removal neither followed the link nor went into the folder.
  EXPECT_TRUE(present("full/x"));
}

TEST_F(PosixFilesystemTest, SyncFlushesFilesAndDirectoriesAndFailsOnMissingPaths) {
  makeFile("file", "contents");
  makeDir("dir");
  makeLink("link", "file");
  makeLink("dangling", "nowhere");
  struct Case {
    std::string name;
    bool ok;
    std::error_code error;
  };
  // Links are followed here, so a dangling one fails like a missing file. A name below a regular
  // file gives ENOTDIR, whereas status treats the same name as plain not_found without an error.
  Case const cases[] = {
      {"file", true, {}},
      {"dir", true, {}},
      {"link", true, {}},
      {"dangling", false, err(ENOENT)},
      {"missing", false, err(ENOENT)},
      {"file/below", false, err(ENOTDIR)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec = dirty();
    EXPECT_EQ(fs.sync(at(c.name), ec), c.ok);
    EXPECT_EQ(ec, c.error);
  }
  EXPECT_EQ(testing_support::readFile(native("file")), "contents");
}

// A file created afresh replaces what is left at its name (a file, or a link, which is never
// followed) and refuses a directory.
TEST_F(PosixFilesystemTest, CreateFileNeverWritesThroughWhatIsThere) {
  makeFile("outside", "kept");
  makeDir("dir");
  makeFile("left-over", "old contents");
  makeLink("link", native("outside"));
  makeLink("dangling", native("nowhere"));
  // This local object hides the fixture's fs. As it is const, the calls below compile only if they
  // do not need a mutable file system object.
  posix_filesystem const fs;
  for (char const* name : {"new", "left-over", "link", "dangling"}) {
    SCOPED_TRACE(name);
    std::error_code ec = dirty();
    file_handle file = fs.create_file(at(name), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(fs.write_file(file, "fresh", 5, ec));
    ASSERT_TRUE(fs.close_file(file, ec));
    struct stat st {};
    // lstat looks at the entry itself, so a regular file here means that the link was replaced.
    // With stat, a write through the link to outside would pass this check unnoticed.
    ASSERT_EQ(::lstat(native(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testing_support::readFile(native(name)), "fresh");
  }
  EXPECT_EQ(testing_support::readFile(native("outside")), "kept");
  EXPECT_FALSE(present("nowhere")) << "a dangling link's target is not created";

  std::error_code ec;
  EXPECT_FALSE(fs.create_file(at("dir"), ec).is_open());
  EXPECT_EQ(ec, err(EISDIR));
  EXPECT_FALSE(fs.create_file(at("missing/file"), ec).is_open());
  EXPECT_EQ(ec, err(ENOENT));
}

TEST_F(PosixFilesystemTest, NameLimitsAreTheFileSystemsOwn) {
  posix_filesystem const fs;
  std::uint64_t nameMax = 0;
  std::uint64_t pathMax = 0;
  std::error_code ec = dirty();
  ASSERT_TRUE(fs.name_limits(at(""), nameMax, pathMax, ec));
  EXPECT_FALSE(ec);
  // The limits can differ between file systems, so they are compared with what pathconf says for
  // the same folder and not with fixed numbers.
  EXPECT_EQ(nameMax, static_cast<std::uint64_t>(::pathconf(native("").c_str(), _PC_NAME_MAX)));
  EXPECT_EQ(pathMax, static_cast<std::uint64_t>(::pathconf(native("").c_str(), _PC_PATH_MAX)));
  EXPECT_FALSE(fs.name_limits(at("missing"), nameMax, pathMax, ec));
  EXPECT_EQ(ec, err(ENOENT));
  // A failed call resets nameMax, which held the real limit from the call before, so a caller that
  // ignores the result does not go on with an old value.
  EXPECT_EQ(nameMax, 0u);
}

}  // namespace
}  // namespace orvane::filesystem
