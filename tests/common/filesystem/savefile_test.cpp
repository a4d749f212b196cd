#include "filesystem/savefile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filesystem/posix_filesystem.h"
#include "filesystem_fixture.h"

namespace orvane::filesystem {
namespace {

using testing_fs::err;

class SavefileTest : public testing_fs::FilesystemTest {};

TEST_F(SavefileTest, CommitReplacesTheTargetThroughAFreeTemporaryName) {
  makeFile("hashes.txt", "old");
  // A file with the first temporary name belongs to someone else, so number 1 has to be taken and
  // this one left as it is.
  makeFile("hashes.txt.savefile0", "someone else's");
  {
    savefile save(fs, at("hashes.txt"), true);
    EXPECT_EQ(save.state(), savefile::open);
    EXPECT_FALSE(save.error());
    EXPECT_EQ(save.temporary(), at("hashes.txt.savefile1"));
    EXPECT_TRUE(present("hashes.txt.savefile1"));
    EXPECT_TRUE(save.write("new ", 4));
    EXPECT_TRUE(save.write("content", 7));
    EXPECT_EQ(testing_support::readFile(native("hashes.txt")), "old") << "the target is untouched until commit";
    EXPECT_TRUE(save.commit());
    EXPECT_EQ(save.state(), savefile::committed);
    // Only the first commit returns true. The state stays committed, so a caller can still see
    // that the data was saved.
    EXPECT_FALSE(save.commit()) << "a second commit has nothing to do";
    EXPECT_EQ(save.state(), savefile::committed);
    EXPECT_FALSE(save.write("x", 1));
  }
  EXPECT_EQ(testing_support::readFile(native("hashes.txt")), "new content");
  EXPECT_FALSE(present("hashes.txt.savefile1"));
  EXPECT_EQ(testing_support::readFile(native("hashes.txt.savefile0")), "someone else's");
}

TEST_F(SavefileTest, CommitCreatesAMissingTargetAndFollowsALinkedDirectory) {
  makeDir("real");
  makeLink("link", "real");
  savefile save(fs, at("link/new.txt"), false);
  ASSERT_EQ(save.state(), savefile::open);
  // The temporary file lies in the same folder as the target and keeps the link in its path, so
  // the final rename stays within one directory.
  EXPECT_EQ(save.temporary(), at("link/new.txt.savefile0"));
  EXPECT_TRUE(save.write("text", 4));
  EXPECT_TRUE(save.commit());
  EXPECT_EQ(testing_support::readFile(native("real/new.txt")), "text");
}

TEST_F(SavefileTest, ConstructionFailures) {
  makeFile("file");
  makeDir("dir");
  makeLink("loop1", "loop2");
  makeLink("loop2", "loop1");
  struct Case {
    std::string name;
    path target;
    int state;
    std::error_code error;
  };
  Case const cases[] = {
      {"no file name", path({}, "/"), savefile::no_file_name, err(ENOENT)},
      {"missing parent", at("missing/x"), savefile::parent_not_directory, err(ENOTDIR)},
      {"parent is a file", at("file/x"), savefile::parent_not_directory, err(ENOTDIR)},
      {"target is a directory", at("dir"), savefile::target_not_file, err(EISDIR)},
      {"parent status fails", at("loop1/x"), savefile::status_failed, err(ELOOP)},
      {"target status fails", at("loop1"), savefile::status_failed, err(ELOOP)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    savefile save(fs, c.target, true);
    EXPECT_EQ(save.state(), c.state);
    EXPECT_EQ(save.error(), c.error);
    EXPECT_FALSE(save.write("x", 1));
    EXPECT_FALSE(save.commit());
    std::error_code ec;
    // fail returns true and, like cancelWriting below, leaves the recorded state and error alone,
    // so the original cause can be read after cleaning up.
    EXPECT_TRUE(save.fail(ec));
    save.cancelWriting();
    EXPECT_EQ(save.state(), c.state) << "the first failure stays readable";
    EXPECT_EQ(save.error(), c.error);
  }
  EXPECT_FALSE(present("dir.savefile0"));
}

TEST_F(SavefileTest, NoTemporaryFileWhenEveryNameIsTaken) {
  // Takes every number from 0 to 9999, which is as far as the search for a free name goes.
  for (int i = 0; i < 10000; ++i) makeFile("t.savefile" + std::to_string(i));
  savefile save(fs, at("t"), true);
  EXPECT_EQ(save.state(), savefile::no_temporary_file);
  // No system call failed here, so error() stays empty and only the state shows that the file
  // cannot be written.
  EXPECT_FALSE(save.error());
  EXPECT_FALSE(save.write("x", 1));
}

TEST_F(SavefileTest, DiscardingWithoutCommitLeavesTheTarget) {
  makeFile("target", "kept");
  struct Case {
    std::string name;
    std::optional<int> state;  // after the way of discarding; nullopt for the destructor
  };
  for (Case const& c :
       {Case{"destructor", std::nullopt}, Case{"cancelWriting", savefile::cancelled}, Case{"fail", savefile::open}}) {
    SCOPED_TRACE(c.name);
    {
      savefile save(fs, at("target"), true);
      ASSERT_EQ(save.state(), savefile::open);
      EXPECT_TRUE(save.write("discarded", 9));
      if (c.name == "cancelWriting") save.cancelWriting();
      if (c.name == "fail") {
        std::error_code ec;
        EXPECT_TRUE(save.fail(ec));
        EXPECT_FALSE(ec);
      }
      if (c.state) {
        EXPECT_EQ(save.state(), *c.state);
        EXPECT_FALSE(save.commit());
        EXPECT_FALSE(present("target.savefile0"));
      }
    }
    EXPECT_FALSE(present("target.savefile0"));
    EXPECT_EQ(testing_support::readFile(native("target")), "kept");
  }
}

// Fails every write, as a full disk would.
class full_filesystem : public posix_filesystem {
 public:
  bool write_file(file_handle const&, void const*, std::size_t, std::error_code& ec) const override {
    ec = err(ENOSPC);
    return false;
  }
};

TEST_F(SavefileTest, FailedWriteRemovesTheTemporaryFile) {
  makeFile("target", "kept");
  // Declared before save and therefore destroyed after it, so the filesystem is still there when
  // save is cleaned up.
  full_filesystem const full;
  savefile save(full, at("target"), true);
  ASSERT_EQ(save.state(), savefile::open);
  EXPECT_FALSE(save.write("data", 4));
  EXPECT_EQ(save.state(), savefile::write_failed);
  EXPECT_EQ(save.error(), err(ENOSPC));
  // The temporary file is removed by the failed write itself, not later by the destructor. The
  // commit that follows must neither replace the target nor change the recorded failure.
  EXPECT_FALSE(present("target.savefile0"));
  EXPECT_FALSE(save.commit());
  EXPECT_EQ(save.state(), savefile::write_failed);
  EXPECT_EQ(testing_support::readFile(native("target")), "kept");
}

TEST_F(SavefileTest, FailedRenameInCommitRemovesTheTemporaryFile) {
  makeDir("dir");
  savefile save(fs, at("dir/target"), true);
  ASSERT_EQ(save.state(), savefile::open);
  EXPECT_TRUE(save.write("data", 4));
  // The target becomes a non-empty directory after construction, so the rename must fail.
  makeDir("dir/target");
  // The constructor accepted the target while it was still missing. Commit therefore meets a
  // directory only in the rename, which fails with EISDIR and leaves the content of that directory
  // in place.
  makeFile("dir/target/x");
  EXPECT_FALSE(save.commit());
  EXPECT_EQ(save.state(), savefile::commit_failed);
  EXPECT_EQ(save.error(), err(EISDIR));
  EXPECT_FALSE(present("dir/target.savefile0"));
  EXPECT_TRUE(present("dir/target/x"));
}

// Claims to find nothing, as when another writer creates the name right after the check.
class late_check_filesystem : public posix_filesystem {
 public:
  // Every temporary name looks free, so the search cannot rely on this check and the creation
  // itself has to refuse a name that exists.
  bool exists(path const&, std::error_code& ec) const override {
    ec.clear();
    return false;
  }
};

TEST_F(SavefileTest, ATemporaryNameTakenAfterTheCheckIsNotOverwritten) {
  makeFile("t.savefile0", "another writer's");
  late_check_filesystem const late;
  savefile save(late, at("t"), true);
  ASSERT_EQ(save.state(), savefile::open);
  // Number 0 passed the check but could not be created, so the search moved on to number 1 instead
  // of failing or overwriting the other file.
  EXPECT_EQ(save.temporary(), at("t.savefile1"));
  EXPECT_TRUE(save.write("mine", 4));
  EXPECT_TRUE(save.commit());
  EXPECT_EQ(testing_support::readFile(native("t")), "mine");
  EXPECT_EQ(testing_support::readFile(native("t.savefile0")), "another writer's");
}

}  // namespace
}  // namespace orvane::filesystem
