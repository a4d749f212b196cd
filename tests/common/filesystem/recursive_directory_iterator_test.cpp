#include "filesystem/recursive_directory_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "filesystem_fixture.h"

namespace orvane::filesystem {
namespace {

using testing_fs::dirty;
using testing_fs::err;

// Adds a helper that collects a whole walk and one that finds the position of an entry in it.
class RecursiveDirectoryIteratorTest : public testing_fs::FilesystemTest {
 protected:
  // Every yielded entry below the start as a relative Unixy text, in walk order.
  std::vector<std::string> walk(path const& start, std::error_code& ec) const {
    std::vector<std::string> seen;
    // Stops on an error as well as at the end, since a failed advance leaves the iterator on its
    // entry and the entry would be collected twice.
    for (recursive_directory_iterator it(fs, start, ec); !it.at_end() && !ec; ++it) {
      EXPECT_EQ(it->filesystem, &fs);
      path relative = it->path;
      // Dropping as many leading parts as the start has leaves the path below it, for example
      // "a/x" for start/a/x.
      relative.erase_first_n(start.components.size());
      seen.push_back(relative.toUnixyPath());
    }
    return seen;
  }
  // Returns the number of entries when the name is absent, so a missing child would seem to come
  // last. The comparison of the full list reports such a gap.
  static std::size_t indexOf(std::vector<std::string> const& seen, std::string const& name) {
    return static_cast<std::size_t>(std::find(seen.begin(), seen.end(), name) - seen.begin());
  }
};

TEST_F(RecursiveDirectoryIteratorTest, WalksPreOrderWithoutEnteringLinks) {
  makeDir("start");
  makeDir("start/a");
  makeFile("start/a/x");
  makeDir("start/a/b");
  makeFile("start/a/b/y");
  makeDir("start/a/empty");
  makeDir("start/c");
  makeDir("start/c/d");
  makeDir("start/c/d/e");
  makeFile("start/top");
  // Both links lead to directories, one inside the tree and one outside. They must appear as
  // entries themselves, with nothing such as "to_a/x" or "never" below them.
  makeLink("start/to_a", "a");
  makeDir("elsewhere");
  makeFile("elsewhere/never");
  makeLink("start/to_elsewhere", native("elsewhere"));
  ASSERT_EQ(::mkfifo(native("start/c/pipe").c_str(), 0644), 0);

  std::error_code ec = dirty();
  std::vector<std::string> const seen = walk(at("start"), ec);
  EXPECT_FALSE(ec);
  // The order of siblings depends on the filesystem, so the full set is compared sorted, and the
  // order is checked on seen only where it is defined.
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "a/b", "a/b/y", "a/empty", "a/x", "c", "c/d", "c/d/e", "c/pipe",
                                              "to_a", "to_elsewhere", "top"}));
  // A directory comes before everything below it, and its four entries come right after it.
  struct Case {
    std::string parent;
    std::string child;
  };
  for (Case const& c : {Case{"a", "a/x"}, Case{"a", "a/b"}, Case{"a/b", "a/b/y"}, Case{"c", "c/d"},
                        Case{"c/d", "c/d/e"}, Case{"c", "c/pipe"}}) {
    SCOPED_TRACE(c.parent + " before " + c.child);
    EXPECT_LT(indexOf(seen, c.parent), indexOf(seen, c.child));
  }
  std::size_t const a = indexOf(seen, "a");
  // rfind with position 0 tests for a prefix. The four entries after "a" are a/x, a/b, a/b/y and
  // a/empty in some order, so the subtree is finished before a sibling such as "c" appears.
  for (std::size_t i = a + 1; i <= a + 4; ++i) EXPECT_EQ(seen[i].rfind("a/", 0), 0u) << seen[i];
}

TEST_F(RecursiveDirectoryIteratorTest, EntriesAreReportedWithTheirOwnType) {
  makeDir("start");
  makeDir("start/dir");
  makeFile("start/file");
  makeLink("start/link", "dir");
  std::map<std::string, file_type> types;
  std::error_code ec;
  for (recursive_directory_iterator it(fs, at("start"), ec); !it.at_end() && !ec; ++it) {
    std::error_code statusError;
    types[std::string(it->path.filename())] = fs.symlink_status((*it).path, statusError).type;
    EXPECT_EQ(it->path.parent_path(), at("start"));
  }
  EXPECT_FALSE(ec);
  EXPECT_EQ(types, (std::map<std::string, file_type>{
                       {"dir", file_type::directory}, {"file", file_type::regular}, {"link", file_type::symlink}}));
}

TEST_F(RecursiveDirectoryIteratorTest, EachEntryCarriesTheStatusSymlinkStatusGivesForItsPath) {
  makeDir("start");
  makeDir("start/dir");
  makeFile("start/dir/tool", "twelve bytes", 0755);
  makeFile("start/plain", "four", 0644);
  makeLink("start/link", "plain");
  makeLink("start/dangling", "nowhere");
  ASSERT_EQ(::mkfifo(native("start/pipe").c_str(), 0644), 0);
  std::size_t seen = 0;
  std::error_code ec;
  for (recursive_directory_iterator it(fs, at("start"), ec); !it.at_end() && !ec; ++it, ++seen) {
    SCOPED_TRACE(it->path.toUnixyPath());
    std::error_code statusError;
    file_status const expected = fs.symlink_status(it->path, statusError);
    ASSERT_FALSE(statusError);
    EXPECT_EQ(it->status.type, expected.type);
    EXPECT_EQ(it->status.permissions, expected.permissions);
    EXPECT_EQ(it->status.size, expected.size);
    EXPECT_EQ(it->status.last_write, expected.last_write);
  }
  EXPECT_FALSE(ec);
  EXPECT_EQ(seen, 6u);
}

TEST_F(RecursiveDirectoryIteratorTest, EmptyMissingAndNonDirectoryStarts) {
  makeDir("empty");
  makeFile("file");
  struct Case {
    std::string start;
    std::error_code error;
  };
  // In all three cases the iterator is at its end from the beginning. Only ec separates an empty
  // directory from a start that could not be opened.
  for (Case const& c : {Case{"empty", {}}, Case{"missing", err(ENOENT)}, Case{"file", err(ENOTDIR)}}) {
    SCOPED_TRACE(c.start);
    std::error_code ec = dirty();
    recursive_directory_iterator it(fs, at(c.start), ec);
    EXPECT_TRUE(it.at_end());
    EXPECT_EQ(ec, c.error);
    ++it;  // does nothing at the end
    EXPECT_TRUE(it.at_end());
  }
}

TEST_F(RecursiveDirectoryIteratorTest, CopiesShareOneWalk) {
  makeDir("start");
  makeFile("start/one");
  makeFile("start/two");
  std::error_code ec;
  recursive_directory_iterator first(fs, at("start"), ec);
  ASSERT_FALSE(first.at_end());
  recursive_directory_iterator copy = first;
  std::string const before(first->path.filename());
  ++copy;
  ASSERT_FALSE(first.at_end());
  EXPECT_NE(first->path.filename(), before) << "advancing a copy advances the original";
  EXPECT_EQ(first->path, copy->path);
  ++first;
  EXPECT_TRUE(first.at_end());
  EXPECT_TRUE(copy.at_end());
  EXPECT_FALSE(ec);
}

TEST_F(RecursiveDirectoryIteratorTest, ADirectoryThatCannotBeOpenedEndsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens directories whatever their mode";
  makeDir("start");
  makeDir("start/locked");
  makeFile("start/locked/inside");
  // Without any permission bits the directory can still be listed by its parent but not opened.
  ASSERT_EQ(::chmod(native("start/locked").c_str(), 0), 0);
  std::error_code ec;
  recursive_directory_iterator it(fs, at("start"), ec);
  ASSERT_FALSE(it.at_end());
  EXPECT_EQ(it->path, at("start/locked"));
  // The directory was yielded without trouble. This step tries to enter it and fails with EACCES.
  ++it;
  EXPECT_EQ(ec, err(EACCES));
  EXPECT_FALSE(it.at_end()) << "the iterator stays on the directory that failed";
  EXPECT_EQ(it->path, at("start/locked"));
  ++it;
  EXPECT_TRUE(it.at_end());
}

// The same failure for root too: a directory replaced by a file between being listed and
// being entered cannot be opened.
TEST_F(RecursiveDirectoryIteratorTest, ADirectoryReplacedBeforeItIsEnteredEndsTheWalk) {
  makeDir("start");
  makeDir("start/sub");
  makeFile("start/sub/inside");
  // The directory order decides whether "sub2" is listed before or after "sub". If it comes later
  // it is never reached, because the failure ends the whole walk and not just that branch.
  makeFile("start/sub2");
  std::error_code ec;
  recursive_directory_iterator it(fs, at("start"), ec);
  while (!it.at_end() && it->path != at("start/sub")) ++it;
  ASSERT_FALSE(it.at_end());
  ASSERT_FALSE(ec);
  std::error_code removeError;
  // The replacement happens while the iterator stands on "sub", after it was listed as a directory
  // and before it is opened. Its own error code leaves the ec of the walk alone.
  ASSERT_TRUE(fs.recursive_remove(at("start/sub"), removeError));
  makeFile("start/sub", "now a file");
  ++it;
  EXPECT_EQ(ec, err(ENOTDIR));
  ASSERT_FALSE(it.at_end());
  EXPECT_EQ(it->path, at("start/sub"));
  ++it;
  EXPECT_TRUE(it.at_end());
}

TEST(DirectoryEntryTest, ReplaceFilename) {
  // No filesystem is needed, as only the path changes. The new name is joined to the parent /a/b,
  // so it may have several parts, and each call starts from the result of the one before.
  directory_entry entry{nullptr, path::fromUnixyPath("/a/b/NULL")};
  entry.replace_filename(path::fromAbstractPath("name"));
  EXPECT_EQ(entry.path, path::fromUnixyPath("/a/b/name"));
  entry.replace_filename(path::fromUnixyPath("c/d"));
  EXPECT_EQ(entry.path, path::fromUnixyPath("/a/b/c/d"));
  // An absolute path replaces the whole entry instead of being joined to the parent.
  entry.replace_filename(path::fromUnixyPath("/x"));
  EXPECT_EQ(entry.path, path::fromUnixyPath("/x"));
}

}  // namespace
}  // namespace orvane::filesystem
