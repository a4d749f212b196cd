/*
 * Builds small release folders on the real file system, runs publish::scanFolder over them and
 * checks both of its results: the contents it found and the list of problems. The first tests
 * expect success and compare files, folders and links with what was written. The later ones add
 * pipes, sockets and links that leave the folder, or name a folder that is not one, and expect
 * false with a problem for the entry. Each scan gets fresh contents, and each test or table row
 * gets a fresh temporary folder, so no entry carries over.
 */
#include "tools/publish/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"
#include "tools/publish/publish_fixture.h"

namespace {

namespace fs_ = orvane::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

// Puts folders, files and links into one sorted set, so the order of scanning does not matter. A
// link appears with its target, as in "plugins -> lib/plugins", so a wrong target fails the
// comparison as well.
std::set<std::string> keysOf(publish::FolderContents const& contents) {
  std::set<std::string> keys(contents.directories.begin(), contents.directories.end());
  for (publish::ScannedFile const& file : contents.files) keys.insert(file.key);
  for (auto const& [key, target] : contents.links) keys.insert(key + " -> " + target);
  return keys;
}

// Links must be listed and not followed: the set has "plugins -> lib/plugins" but no
// "plugins/copy.txt". Folders without files, such as "empty/deeper", have to appear too.
TEST(FolderScan, FindsFilesFoldersAndLinksWithTheirDetails) {
  TempDir dir;
  std::string const folder = dir / "release";
  publish_test::writeSampleRelease(folder);
  fs_::posix_filesystem fs;
  publish::FolderContents contents;
  std::vector<std::string> problems;
  ASSERT_TRUE(publish::scanFolder(fs, fs_::path::fromUnixyPath(folder), contents, problems))
      << ::testing::PrintToString(problems);
  EXPECT_EQ(keysOf(contents),
            (std::set<std::string>{"bin", "bin/start", "empty", "empty/deeper", "lib", "lib/core.data", "lib/empty.txt",
                                   "lib/plugins", "lib/plugins/copy.txt", "lib/plugins/noise.bin",
                                   "lib/readme-link -> ../readme.txt", "plugins -> lib/plugins", "readme.txt"}));
  std::uint64_t total = 0;
  for (publish::ScannedFile const& file : contents.files) {
    // Checks both directions: bin/start must be marked executable and no other file may be.
    EXPECT_EQ(file.executable, file.key == "bin/start") << file.key;
    EXPECT_EQ(file.size, std::filesystem::file_size(folder + "/" + file.key)) << file.key;
    total += file.size;
  }
  // The total has to be the sum of the listed files, so links add nothing to it.
  EXPECT_EQ(contents.totalBytes, total);
}

TEST(FolderScan, TheFolderGivenThroughALinkIsReadAsTheFolderItself) {
  TempDir dir;
  publish_test::writeSampleRelease(dir / "release");
  // The link lies beside the release, not in it: only the folder handed to the scan is a link, and
  // that one is followed.
  std::filesystem::create_directory_symlink(dir / "release", dir / "alias");
  fs_::posix_filesystem fs;
  publish::FolderContents direct;
  publish::FolderContents aliased;
  std::vector<std::string> problems;
  ASSERT_TRUE(publish::scanFolder(fs, fs_::path::fromUnixyPath(dir / "release"), direct, problems));
  ASSERT_TRUE(publish::scanFolder(fs, fs_::path::fromUnixyPath(dir / "alias"), aliased, problems));
  EXPECT_EQ(keysOf(direct), keysOf(aliased));
}

// One entry that must be refused. setUp runs on a finished sample release and gets the release
// folder and the path of an existing file next to it.
struct RefusedCase {
  char const* name;
  std::function<void(std::string const& folder, std::string const& outside)> setUp;
  char const* problem;  // a piece of the one expected problem
};

// Leaves a socket in the file system: bind creates the entry, and closing the descriptor does not
// remove it. The function returns void because ASSERT needs that.
void makeSocket(std::string const& file) {
  int const socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the terminating zero needs a place too; sun_path is a short fixed
  // array, and a deep temporary folder can exceed it.
  ASSERT_LT(file.size(), sizeof address.sun_path) << "temporary path too long for a socket";
  // The extra byte copies the terminating zero.
  std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(socket);
}

// An absolute link is refused even when it points into the folder. A relative one is judged from
// the folder it lies in: ../../outside in lib goes up to the release, then to its parent, and so
// names the file next to the release.
RefusedCase const kRefused[] = {
    {"named pipe", [](auto const& f, auto const&) { ASSERT_EQ(::mkfifo((f + "/lib/pipe").c_str(), 0644), 0); },
     "lib/pipe is a named pipe"},
    {"socket", [](auto const& f, auto const&) { makeSocket(f + "/s"); }, "s is a socket"},
    {"absolute link into the folder",
     [](auto const& f, auto const&) { std::filesystem::create_symlink(f + "/readme.txt", f + "/abs"); }, "is absolute"},
    {"absolute link out", [](auto const& f, auto const&) { std::filesystem::create_symlink("/etc", f + "/etc"); },
     "the link etc -> /etc is absolute"},
    {"relative link out",
     [](auto const& f, auto const&) { std::filesystem::create_symlink("../../outside", f + "/lib/up"); },
     "the link lib/up -> ../../outside leads out"},
    {"link to the folder's own parent",
     [](auto const& f, auto const&) { std::filesystem::create_symlink("..", f + "/parent"); },
     "the link parent -> .. leads out"},
    // Read by its text alone, bin/out stays inside; followed, bin/home is the folder and its
    // ".." the folder's parent.
    {"link out through another link",
     [](auto const& f, auto const&) {
       std::filesystem::create_symlink("..", f + "/bin/home");
       // No file called secret is created, so the link has to be refused for where it leads, not
       // for what is found there.
       std::filesystem::create_symlink("home/../secret", f + "/bin/out");
     },
     "the link bin/out -> home/../secret leads out"},
    {"link to a link out",
     [](auto const& f, auto const& outside) {
       std::filesystem::create_symlink(outside, f + "/lib/far");
       // The text "far" stays within lib, and the absolute link lib/far is a problem of its own;
       // this one must be reported as well, which takes following the chain.
       std::filesystem::create_symlink("far", f + "/lib/near");
     },
     "the link lib/near -> far leads out"},
};

TEST(FolderScan, RefusesWhatAReleaseCannotCarry) {
  for (RefusedCase const& row : kRefused) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string const folder = dir / "release";
    publish_test::writeSampleRelease(folder);
    // Gives the links that lead out a real file to land on, so they are not merely broken.
    writeFile(dir / "outside", "not part of the release");
    row.setUp(folder, dir / "outside");
    fs_::posix_filesystem fs;
    publish::FolderContents contents;
    std::vector<std::string> problems;
    EXPECT_FALSE(publish::scanFolder(fs, fs_::path::fromUnixyPath(folder), contents, problems));
    bool named = false;
    // One matching problem is enough, because some rows add two bad entries and the order of the
    // problems is left open.
    for (std::string const& problem : problems) named = named || problem.find(row.problem) != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(problems);
  }
}

// Two pipes at different depths and an absolute link must give exactly three problems: the scan
// goes on after a bad entry and reports none twice.
TEST(FolderScan, ListsEveryBadEntryAtOnce) {
  TempDir dir;
  std::string const folder = dir / "release";
  publish_test::writeSampleRelease(folder);
  ASSERT_EQ(::mkfifo((folder + "/a").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((folder + "/lib/b").c_str(), 0644), 0);
  std::filesystem::create_symlink("/", folder + "/c");
  fs_::posix_filesystem fs;
  publish::FolderContents contents;
  std::vector<std::string> problems;
  EXPECT_FALSE(publish::scanFolder(fs, fs_::path::fromUnixyPath(folder), contents, problems));
  EXPECT_EQ(problems.size(), 3u) << ::testing::PrintToString(problems);
}

// "missing" is never created, and "file" is an ordinary file. The two must be told apart by their
// messages.
TEST(FolderScan, RefusesAMissingFolderAndAFile) {
  TempDir dir;
  writeFile(dir / "file", "x");
  fs_::posix_filesystem fs;
  for (std::string const& name : {std::string("missing"), std::string("file")}) {
    publish::FolderContents contents;
    std::vector<std::string> problems;
    EXPECT_FALSE(publish::scanFolder(fs, fs_::path::fromUnixyPath(dir / name), contents, problems)) << name;
    // Stops here if the list is empty, since problems[0] is read next.
    ASSERT_EQ(problems.size(), 1u) << name;
    EXPECT_NE(problems[0].find(name == "missing" ? "does not exist" : "is not a folder"), std::string::npos)
        << problems[0];
  }
}

}  // namespace
