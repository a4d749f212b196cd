#include "application/tasks/beside_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"

namespace {

using orvane::filesystem::path;
using testing_support::readFile;
using testing_support::writeFile;

// The file system of this machine, except that it cannot exchange two entries in one step, as
// some network and older file systems cannot.
class WithoutExchange : public orvane::filesystem::posix_filesystem {
 public:
  bool exchange(path const&, path const&, std::error_code& ec) const override {
    ec = std::error_code(EINVAL, std::generic_category());
    return false;
  }
};

// Every entry below `folder` with its contents ("dir" for folders, "-> target" for links).
std::map<std::string, std::string> treeOf(std::string const& folder) {
  std::map<std::string, std::string> tree;
  if (!std::filesystem::exists(folder)) return tree;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string const key = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      tree[key] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[key] = "dir";
    } else {
      tree[key] = readFile(entry.path());
    }
  }
  return tree;
}

ino_t inodeOf(std::string const& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st.st_ino;
}

// A release folder: "kept" is the same in both releases, "changed" and ".version" differ, "gone"
// is only in the old one and "added/new" only in the new one.
void writeRelease(std::string const& folder, bool newer) {
  std::filesystem::create_directories(folder + "/sub");
  writeFile(folder + "/kept", "kept");
  writeFile(folder + "/changed", newer ? "changed 2" : "changed 1");
  writeFile(folder + "/.version", newer ? "2" : "1");
  if (newer) {
    std::filesystem::create_directories(folder + "/added");
    writeFile(folder + "/added/new", "new");
  } else {
    writeFile(folder + "/sub/gone", "gone");
  }
}

// What an update does in the clone: every changed file replaced, never written into.
void applyNewRelease(std::string const& folder) {
  std::filesystem::remove(folder + "/sub/gone");
  writeFile(folder + "/changed.tmp", "changed 2");
  std::filesystem::rename(folder + "/changed.tmp", folder + "/changed");
  writeFile(folder + "/.version.tmp", "2");
  std::filesystem::rename(folder + "/.version.tmp", folder + "/.version");
  std::filesystem::create_directories(folder + "/added");
  writeFile(folder + "/added/new", "new");
}

class BesideFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeRelease(oldRelease.path(), false);
    writeRelease(newRelease.path(), true);
  }
  std::string installed() const { return tmp / "launcher"; }
  std::string sibling(char const* suffix) const { return installed() + suffix; }
  static path at(std::string const& p) { return path::fromUnixyPath(p); }
  bool present(std::string const& p) const {
    return std::filesystem::symlink_status(p).type() != std::filesystem::file_type::not_found;
  }

  // Prepares, applies the new release in the clone and swaps it in with `fs`.
  void updateWith(orvane::filesystem::base_filesystem const& fs, std::string const& folder) {
    std::vector<path> fresh;
    std::error_code ec;
    std::optional<BesideFolder> beside = BesideFolder::prepare(fs, at(folder), fresh, ec);
    ASSERT_TRUE(beside) << ec.message();
    EXPECT_FALSE(fresh.empty()) << "the clone's folders are to be flushed";
    std::string const clone = beside->folder().toUnixyPath();
    EXPECT_EQ(treeOf(clone), treeOf(oldRelease.path())) << "the clone starts as the installed release";
    applyNewRelease(clone);
    EXPECT_EQ(treeOf(beside->installed().toUnixyPath()), treeOf(oldRelease.path())) << "nothing changed yet";
    ASSERT_TRUE(beside->swapIn(ec)) << ec.message();
    EXPECT_EQ(treeOf(beside->installed().toUnixyPath()), treeOf(newRelease.path()));
    beside->removeReplaced();
  }

  testing_support::TempDir tmp;
  testing_support::TempDir oldRelease;
  testing_support::TempDir newRelease;
  orvane::filesystem::posix_filesystem fs;
};

TEST_F(BesideFolderTest, TheUpdatedCloneTakesThePlaceOfTheInstalledFolder) {
  struct Case {
    char const* name;
    bool exchange;
  } const cases[] = {{"exchanged in one step", true}, {"swapped by two renames", false}};
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(installed());
    std::filesystem::copy(oldRelease.path(), installed(), std::filesystem::copy_options::recursive);
    ino_t const kept = inodeOf(installed() + "/kept");
    WithoutExchange const refusing;
    updateWith(row.exchange ? static_cast<orvane::filesystem::base_filesystem const&>(fs) : refusing, installed());

    EXPECT_EQ(treeOf(installed()), treeOf(newRelease.path()));
    EXPECT_EQ(inodeOf(installed() + "/kept"), kept) << "an unchanged file is the same file";
    for (char const* suffix : {".next", ".old", ".swap"}) EXPECT_FALSE(present(sibling(suffix))) << suffix;
  }
}

TEST_F(BesideFolderTest, ALinkedFolderStaysALinkAndTheFolderItNamesIsSwapped) {
  std::string const real = tmp / "elsewhere/real launcher";
  std::filesystem::create_directories(tmp / "elsewhere");
  std::filesystem::copy(oldRelease.path(), real, std::filesystem::copy_options::recursive);
  ASSERT_EQ(::symlink(real.c_str(), installed().c_str()), 0);

  updateWith(fs, installed());

  EXPECT_TRUE(std::filesystem::is_symlink(installed()));
  EXPECT_EQ(std::filesystem::read_symlink(installed()).string(), real);
  EXPECT_EQ(treeOf(real), treeOf(newRelease.path()));
  EXPECT_FALSE(present(real + ".next"));
  EXPECT_FALSE(present(sibling(".next"))) << "nothing beside the link";
}

TEST_F(BesideFolderTest, ADiscardedCloneLeavesTheInstalledFolderAlone) {
  std::filesystem::copy(oldRelease.path(), installed(), std::filesystem::copy_options::recursive);
  writeFile(sibling(".next"), "left over by a killed run");
  std::vector<path> fresh;
  std::error_code ec;
  std::optional<BesideFolder> beside = BesideFolder::prepare(fs, at(installed()), fresh, ec);
  ASSERT_TRUE(beside) << ec.message();
  applyNewRelease(beside->folder().toUnixyPath());
  beside->discard();
  EXPECT_FALSE(present(sibling(".next")));
  EXPECT_EQ(treeOf(installed()), treeOf(oldRelease.path()));
}

TEST_F(BesideFolderTest, AFolderThatCannotBeClonedLeavesNoSibling) {
  writeFile(installed(), "a file, not a folder");
  std::vector<path> fresh;
  std::error_code ec;
  EXPECT_FALSE(BesideFolder::prepare(fs, at(installed()), fresh, ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);
  EXPECT_FALSE(present(sibling(".next")));
}

// What a run killed at each point of its swap leaves, and what the next start makes of it.
TEST_F(BesideFolderTest, RecoveryLeavesOneCompleteFolderWhereverARunWasKilled) {
  enum Content { None, Old, New };
  struct Case {
    char const* name;
    Content installedFolder;
    Content next;
    Content old;
    bool marker;
    BesideRecovery outcome;
    Content after;
  } const cases[] = {
      {"nothing left over", Old, None, None, false, BesideRecovery::Clean, Old},
      {"killed while applying", Old, New, None, false, BesideRecovery::Removed, Old},
      {"killed after the exchange", New, Old, None, false, BesideRecovery::Removed, New},
      {"killed before the first rename", Old, New, None, true, BesideRecovery::Completed, New},
      {"killed between the renames", None, New, Old, true, BesideRecovery::Completed, New},
      {"killed after both renames", New, None, Old, true, BesideRecovery::Completed, New},
      {"a folder of the player's own named like the old one", Old, None, Old, false, BesideRecovery::Clean, Old},
      {"the sibling lost between the renames", None, None, Old, true, BesideRecovery::Undone, Old},
  };
  for (bool linked : {false, true}) {
    for (Case const& row : cases) {
      SCOPED_TRACE(std::string(row.name) + (linked ? ", through a link" : ""));
      std::filesystem::remove_all(tmp.path());
      std::filesystem::create_directories(tmp.path());
      std::string const real = linked ? tmp / "real" : installed();
      if (linked) {
        ASSERT_EQ(::symlink("real", installed().c_str()), 0);
      }
      auto const place = [this](Content content, std::string const& where) {
        if (content == None) return;
        std::filesystem::copy(content == Old ? oldRelease.path() : newRelease.path(), where,
                              std::filesystem::copy_options::recursive);
      };
      place(row.installedFolder, real);
      place(row.next, real + ".next");
      place(row.old, real + ".old");
      if (row.marker) writeFile(real + ".swap", "swap\n");

      std::error_code ec;
      EXPECT_EQ(recoverBesideFolder(fs, at(installed()), ec), row.outcome) << ec.message();
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(treeOf(installed()), treeOf(row.after == Old ? oldRelease.path() : newRelease.path()));
      EXPECT_FALSE(present(real + ".next"));
      EXPECT_FALSE(present(real + ".swap"));
      EXPECT_EQ(present(real + ".old"), row.old != None && !row.marker) << "only a marked swap's old folder goes";
      if (linked) {
        EXPECT_TRUE(std::filesystem::is_symlink(installed()));
      }
      // A second start finds nothing to do.
      EXPECT_EQ(recoverBesideFolder(fs, at(installed()), ec), BesideRecovery::Clean);
    }
  }
}

TEST_F(BesideFolderTest, TheFreeSpaceCheckNamesWhatIsNeededAndWhatThereIs) {
  std::filesystem::space_info const space = std::filesystem::space(tmp.path());
  if (space.available < 2 * kFreeSpaceMargin) GTEST_SKIP() << "this disk is nearly full";
  EXPECT_EQ(lackOfSpace(fs, at(tmp.path()), 0), std::nullopt);
  EXPECT_EQ(lackOfSpace(fs, at(tmp / "not/yet/there"), kFreeSpaceMargin / 2), std::nullopt) << "a folder to be made";
  // More than the disk holds, and a margin beyond what it has.
  for (std::uint64_t const bytes :
       {std::uint64_t{space.capacity}, std::uint64_t{space.available} - kFreeSpaceMargin / 2}) {
    std::optional<std::string> const message = lackOfSpace(fs, at(tmp.path()), bytes);
    ASSERT_TRUE(message) << bytes;
    EXPECT_NE(message->find(std::to_string(bytes) + " bytes of new files"), std::string::npos) << *message;
    EXPECT_NE(message->find("MiB free"), std::string::npos) << *message;
  }
}

}  // namespace
