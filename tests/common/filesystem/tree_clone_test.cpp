#include "filesystem/tree_clone.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystem_fixture.h"
#include "support/temp_dir.h"

namespace orvane::filesystem {
namespace {

using testing_fs::err;

// One line per entry below `folder`, read with the standard library: kind, mode and contents
// of files, targets of links.
std::map<std::string, std::string> listing(std::string const& folder) {
  std::map<std::string, std::string> lines;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string const key = std::filesystem::relative(entry.path(), folder).string();
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << key;
    if (S_ISLNK(st.st_mode)) {
      lines[key] = "link " + std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      lines[key] = "dir";
    } else if (S_ISREG(st.st_mode)) {
      lines[key] = "file " + std::to_string((st.st_mode & 0100) != 0) + " " + testing_support::readFile(entry.path());
    } else {
      lines[key] = "other";
    }
  }
  return lines;
}

ino_t inodeOf(std::string const& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st.st_ino;
}

class TreeCloneTest : public testing_fs::FilesystemTest {
 protected:
  // A release-like tree below `root`: files with and without the execute bit, nested and
  // empty folders, a link to a file, one to a folder and a dangling one, and a named pipe.
  void layOut(std::string const& root) const {
    makeDir(root);
    makeFile(root + "/liblauncher.so", "library", 0755);
    makeFile(root + "/.version", "1");
    makeDir(root + "/assets");
    makeDir(root + "/assets/deep");
    makeFile(root + "/assets/deep/a.pak", "pak");
    makeDir(root + "/empty");
    makeLink(root + "/current", "liblauncher.so");
    makeLink(root + "/folder", "assets/deep");
    makeLink(root + "/dangling", "nowhere");
    ASSERT_EQ(::mkfifo(native(root + "/pipe").c_str(), 0600), 0);
  }

  bool clone(std::string const& from, std::string const& to, std::vector<path>& fresh, tree_clone_counts& counts,
             std::error_code& ec) const {
    return clone_tree(fs, at(from), at(to), fresh, counts, ec);
  }
};

TEST_F(TreeCloneTest, TheCloneHoldsTheSameTreeMadeOfLinksToTheSameFiles) {
  layOut("installed");
  std::vector<path> fresh;
  tree_clone_counts counts;
  std::error_code ec;
  ASSERT_TRUE(clone("installed", "installed.next", fresh, counts, ec)) << ec.message();

  std::map<std::string, std::string> expected = listing(native("installed"));
  expected.erase("pipe");
  EXPECT_EQ(listing(native("installed.next")), expected);
  EXPECT_FALSE(present("installed.next/pipe")) << "only files, folders and links";
  for (char const* file : {"liblauncher.so", ".version", "assets/deep/a.pak"}) {
    EXPECT_EQ(inodeOf(native("installed.next/") + file), inodeOf(native("installed/") + file)) << file;
  }
  EXPECT_EQ(counts.linked, 3u);
  EXPECT_EQ(counts.cloned + counts.copied, 0u);
  // The folders are what a crash could take away; the linked files are the originals.
  std::vector<path> const folders{at("installed.next"), at("installed.next/assets"), at("installed.next/assets/deep"),
                                  at("installed.next/empty")};
  EXPECT_EQ(std::set<path>(fresh.begin(), fresh.end()), std::set<path>(folders.begin(), folders.end()));
}

TEST_F(TreeCloneTest, RefusesWhatCannotBeCloned) {
  layOut("installed");
  makeDir("taken");
  makeFile("file", "x");
  struct Case {
    char const* name;
    char const* from;
    char const* to;
    std::error_code error;
  } const cases[] = {
      {"a clone that exists", "installed", "taken", err(EEXIST)},
      {"a clone over a file", "installed", "file", err(EEXIST)},
      {"a missing folder", "missing", "clone1", err(ENOENT)},
      {"a file", "file", "clone2", err(ENOTDIR)},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<path> fresh;
    tree_clone_counts counts;
    std::error_code ec;
    EXPECT_FALSE(clone(row.from, row.to, fresh, counts, ec));
    EXPECT_EQ(ec, row.error);
    EXPECT_TRUE(fresh.empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(native("taken")));
  EXPECT_FALSE(present("clone1"));
  EXPECT_FALSE(present("clone2"));
}

// Across file systems no link can be made: the files are copied (or cloned), with their
// execute bits, and each one counts as fresh.
TEST_F(TreeCloneTest, AcrossFileSystemsTheFilesAreCopies) {
  struct stat here {};
  struct stat shm {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char pattern[] = "/dev/shm/stonewick-clone-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string const source = std::string(pattern) + "/installed";
  std::filesystem::create_directories(source + "/sub");
  testing_support::writeFile(source + "/run", "program");
  ASSERT_EQ(::chmod((source + "/run").c_str(), 0755), 0);
  testing_support::writeFile(source + "/sub/data", "data");

  std::vector<path> fresh;
  tree_clone_counts counts;
  std::error_code ec;
  bool const cloned = clone_tree(fs, path::fromUnixyPath(source), at("copy"), fresh, counts, ec);
  std::map<std::string, std::string> const original = listing(source);
  std::filesystem::remove_all(pattern);
  ASSERT_TRUE(cloned) << ec.message();

  EXPECT_EQ(listing(native("copy")), original);
  EXPECT_EQ(counts.linked, 0u);
  EXPECT_EQ(counts.cloned + counts.copied, 2u);
  EXPECT_EQ(fresh.size(), 4u) << "two folders and two files";
}

}  // namespace
}  // namespace orvane::filesystem
