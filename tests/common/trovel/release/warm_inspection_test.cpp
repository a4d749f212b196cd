// Folder inspection through a persistent hash cache: which files a second inspection reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/path.h"
#include "fixtures/trovel/reference_sha1.h"
#include "fixtures/trovel/release_text.h"
#include "support/captured_log.h"
#include "support/read_counting_filesystem.h"
#include "support/temp_dir.h"
#include "trovel/release.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using orvane::filesystem::path;
using testing_support::readFile;
using testing_support::writeFile;
using trovel_testing::describe;
using trovel_testing::referenceSha1;

// Shared out over d0, d1 and d2 by i % 3, so each subfolder gets four files.
constexpr int kFiles = 12;
constexpr std::int64_t kLongAgo = 1600000000;  // seconds: far older than any write of the test

// The time is set on the path itself, even if it is a link. ASSERT_EQ leaves only this helper when
// it fails: the test is marked failed but carries on.
void setModified(std::string const& file, std::int64_t seconds, long nanoseconds = 0) {
  timespec const times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// lstat does not follow a link. If it fails, the caller still gets a zeroed struct, along with a
// recorded failure.
struct stat statOf(std::string const& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

// Rewrites `file` with `contents` and gives it back its modification time.
void rewriteKeepingTime(std::string const& file, std::string const& contents) {
  // The time has to be taken before the write, which sets a new one.
  struct stat const before = statOf(file);
  writeFile(file, contents);
  setModified(file, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
}

// The release of `folder` read with std::filesystem and OpenSSL, for comparison.
release referenceInspection(std::string const& folder) {
  release expected;
  // Set by hand, as is the empty path for the folder itself: the iterator yields what lies inside
  // the folder but never the folder.
  expected.valid = true;
  expected.directories.insert(path());
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    path const relative = path::fromUnixyPath(it->path().lexically_relative(folder).string());
    // Asked first because is_directory() follows links: a link to a folder would otherwise be
    // entered as a folder.
    if (it->is_symlink()) {
      expected.symlinks[relative] = path::fromUnixyPath(fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      expected.directories.insert(relative);
    } else {
      std::string const contents = readFile(it->path().string());
      expected.files[relative] = file_entry{referenceSha1(contents), false, contents.size()};
    }
  }
  return expected;
}

// A folder of kFiles files in three subfolders, each with its own old modification time, and
// the cache file beside (not inside) it, which a first inspection has filled.
class WarmInspection : public testing::Test {
 protected:
  void SetUp() override { prepare(); }

  // Lays the folder out afresh, with no cache, and inspects it once.
  void prepare() {
    // This removes the cache as well as the files, so the inspection below has nothing to answer
    // from and must read everything.
    for (auto const& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    for (int i = 0; i < kFiles; ++i) {
      std::string const file = name(i);
      fs::create_directories(fs::path(root() + "/" + file).parent_path());
      // The sizes all differ: file 0 has 18 bytes, file 3 has 18 + 300 = 318.
      writeFile(root() + "/" + file, "contents of file " + std::to_string(i) + std::string(i * 100, 'x'));
      setModified(root() + "/" + file, kLongAgo + i);
    }
    release const cold = inspect();
    ASSERT_TRUE(cold.valid);
    // reads() also empties the counter, so what a test sees later comes from its own inspections.
    ASSERT_EQ(reads().size(), static_cast<std::size_t>(kFiles)) << "a cold inspection reads every file";
    ASSERT_EQ(describe(cold), describe(referenceInspection(root())));
  }

  // For example, name(7) is "d1/f7", since 7 % 3 is 1.
  static std::string name(int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i); }
  std::string root() const { return dir / "installed"; }
  std::string cacheText() const { return dir / "data/hashes"; }

  release inspect() {
    // Needed each time prepare() has emptied the directory; otherwise it changes nothing.
    fs::create_directories(dir / "data");
    std::error_code ec;
    release found = release::fromInspectedFolderWithPersistentCache(counting, path::fromUnixyPath(root()),
                                                                    path::fromUnixyPath(cacheText()), ec);
    EXPECT_FALSE(ec) << ec.message();
    return found;
  }

  // The files of the folder read since the last call, relative to it, each read once at most.
  std::set<std::string> reads() {
    std::set<std::string> relative;
    for (auto const& [file, count] : counting.takeReads()) {
      EXPECT_EQ(count, 1) << file;
      // Drops reads outside the folder, such as that of the cache file, though the check above
      // holds for them too. The slash in the prefix keeps out siblings whose names merely begin
      // with "installed".
      if (file.rfind(root() + "/", 0) == 0) relative.insert(file.substr(root().size() + 1));
    }
    return relative;
  }

  testing_support::TempDir dir;
  testing_support::ReadCountingFilesystem counting;
  testing_support::CapturedLog log;
};

// Each case starts from a filled cache, makes one change and names the files that the next
// inspection must read. The results are compared with an independent reading of the folder, so an
// answer wrongly taken from the cache shows up as well.
TEST_F(WarmInspection, ReadsOnlyTheFilesWhoseSizeOrModificationTimeChanged) {
  struct Case {
    char const* name;
    std::function<void(std::string const& root)> change;
    std::set<std::string> read;
  };
  Case const cases[] = {
      {"nothing changed", [](std::string const&) {}, {}},
      {"a file grew, its time set back",
       [](std::string const& root) {
         // 25 + 300 = 325 bytes instead of 318, so the size alone gives the change away.
         rewriteKeepingTime(root + "/d0/f3", "longer contents of file 3" + std::string(300, 'x'));
       },
       {"d0/f3"}},
      {"a file shrank, its time set back",
       [](std::string const& root) { rewriteKeepingTime(root + "/d1/f7", "short"); },
       {"d1/f7"}},
      {"a file rewritten with as many bytes, at a new time",
       [](std::string const& root) {
         std::string const file = root + "/d1/f4";
         // The size stays the same. The write gives the file the present time, far from kLongAgo +
         // 4, and that is what gives it away.
         writeFile(file, std::string(readFile(file).size(), 'y'));
       },
       {"d1/f4"}},
      {"a file touched, its bytes unchanged",
       [](std::string const& root) { setModified(root + "/d2/f5", kLongAgo + 1000); },
       {"d2/f5"}},
      {"a time moved by one microsecond",
       [](std::string const& root) { setModified(root + "/d2/f8", kLongAgo + 8, 1000); },
       {"d2/f8"}},
      {"a file added", [](std::string const& root) { writeFile(root + "/d0/new", "new"); }, {"d0/new"}},
      {"a file removed", [](std::string const& root) { fs::remove(root + "/d0/f0"); }, {}},
      {"a file replaced by a link",
       [](std::string const& root) {
         // The link lies in d0 beside its target f9, so it resolves. It belongs to the symlinks of
         // the release, not to its files: nothing is read for it and the number of files falls to
         // 11.
         fs::remove(root + "/d0/f6");
         fs::create_symlink("f9", root + "/d0/f6");
       },
       {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and cache for each case, so that no change carries over into the next one.
    prepare();

    c.change(root());
    // Drops the lines of the cold inspection in prepare(), which would spoil the counts below.
    log.clear();
    release const warm = inspect();
    EXPECT_EQ(reads(), c.read);
    EXPECT_EQ(describe(warm), describe(referenceInspection(root())));
    // A line for each file read, one for all the others.
    EXPECT_EQ(log.containing("SHA1 cacher get ").size(), c.read.size());
    // With one file grown this is 12 - 1 = 11; with one added, 13 - 1 = 12; with one removed, 11 -
    // 0 = 11.
    std::size_t const trusted = warm.files.size() - c.read.size();
    EXPECT_EQ(log.countMessage(std::to_string(trusted) +
                               " files of /.../installed not read: size and modification time as in the hash cache"),
              1u);

    // The cache now holds what this inspection found, and nothing more.
    release const again = inspect();
    EXPECT_EQ(reads(), std::set<std::string>{});
    EXPECT_EQ(describe(again), describe(warm));
    std::string const cache = readFile(cacheText());
    // The cache has one line for each file, so an entry left over from a removed or replaced file
    // would make the count too high.
    EXPECT_EQ(static_cast<std::size_t>(std::count(cache.begin(), cache.end(), '\n')), warm.files.size()) << cache;
  }
}

TEST_F(WarmInspection, ACacheThatChangedNothingIsNotWrittenAgain) {
  // The inode number tells a new file put in the old one's place from the old file left alone,
  // which equal contents could not show.
  ino_t const written = statOf(cacheText()).st_ino;
  (void)inspect();
  EXPECT_EQ(statOf(cacheText()).st_ino, written) << "replaced although nothing changed";

  // Earlier than the recorded kLongAgo + 1: a difference in either direction counts, not just a
  // newer time.
  setModified(root() + "/d1/f1", kLongAgo - 1);
  (void)inspect();
  EXPECT_EQ(reads(), std::set<std::string>{"d1/f1"});
  EXPECT_NE(statOf(cacheText()).st_ino, written) << "not replaced after a file was read";
}

// The limit of what size and time can tell: bytes changed under both kept are not seen.
TEST_F(WarmInspection, TrustsAFileWhoseSizeAndTimeAreBothKept) {
  std::string const file = root() + "/d2/f2";
  std::string const before = readFile(file);
  rewriteKeepingTime(file, std::string(before.size(), '?'));
  release const warm = inspect();
  EXPECT_EQ(reads(), std::set<std::string>{});
  // The hash is that of the old bytes, which proves that it came from the cache.
  EXPECT_EQ(warm.files.at(path::fromUnixyPath("d2/f2")).sha1, referenceSha1(before));
}

// A cache that cannot be used must never lead to a wrong release or an error. It may cost a full
// reading once, after which a usable cache stands in its place, unless the path cannot be written
// as a file.
TEST_F(WarmInspection, ADamagedCacheFileCostsOnlyReading) {
  std::string const good = readFile(cacheText());
  struct Case {
    char const* name;
    std::function<void(std::string const& file)> damage;
    bool mendedAfter;  // the next inspection reads nothing again
  };
  Case const cases[] = {
      {"empty", [](std::string const& file) { writeFile(file, ""); }, true},
      {"zero bytes", [](std::string const& file) { writeFile(file, std::string(4096, '\0')); }, true},
      {"text of another kind", [](std::string const& file) { writeFile(file, "{\"files\": []}\n"); }, true},
      {"cut short inside a hash",
       [&good](std::string const& file) { writeFile(file, good.substr(0, good.find(" /#// ") + 20)); }, true},
      {"one hash not hexadecimal",
       [&good](std::string const& file) {
         std::string bad = good;
         // The separator is six characters long, so this hits the first digit of the first hash.
         // That one bad digit makes the inspection read all twelve files, not just the one on that
         // line.
         bad[bad.find(" /#// ") + 6] = 'X';
         writeFile(file, bad);
       },
       true},
      {"every line without its size",
       [&good](std::string const& file) { writeFile(file, std::regex_replace(good, std::regex(" [0-9]+\n"), "\n")); },
       true},
      {"every line claims another hash at another time",
       [&good](std::string const& file) {
         // The lines stay well formed, but each time gets a 7 in front: 1600000000000000 becomes
         // 71600000000000000. No file has that time, so the false hashes must not be used.
         std::string const forged = std::regex_replace(good, std::regex(" /#// [0-9a-f]{40} ([0-9]+)"),
                                                       " /#// " + std::string(40, 'a') + " 7$1");
         writeFile(file, forged);
       },
       true},
      {"carriage returns",
       [&good](std::string const& file) { writeFile(file, std::regex_replace(good, std::regex("\n"), "\r\n")); }, true},
      {"a folder in its place",
       [](std::string const& file) {
         // A folder can be neither read as a cache nor replaced by one, so the inspection after
         // this one has to read everything again.
         fs::remove(file);
         fs::create_directory(file);
       },
       false},
  };
  std::set<std::string> every;
  for (int i = 0; i < kFiles; ++i) every.insert(name(i));
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears away a folder, so the cases may stand in any order.
    fs::remove_all(cacheText());
    writeFile(cacheText(), good);
    c.damage(cacheText());

    release const found = inspect();
    EXPECT_EQ(reads(), every);
    EXPECT_EQ(describe(found), describe(referenceInspection(root())));

    release const again = inspect();
    EXPECT_EQ(reads(), c.mendedAfter ? std::set<std::string>{} : every);
    EXPECT_EQ(describe(again), describe(found));
  }
}

TEST_F(WarmInspection, ARenewingInspectionReadsEveryFileAndRewritesTheCache) {
  // A cache that vouches for other bytes under every file's size and time.
  std::string const good = readFile(cacheText());
  // Sizes and times still match, so an ordinary inspection would take over these false hashes
  // without reading anything.
  writeFile(cacheText(),
            std::regex_replace(good, std::regex(" /#// [0-9a-f]{40} "), " /#// " + std::string(40, 'b') + " "));

  std::error_code ec;
  release const renewed = release::fromInspectedFolderRenewingCache(counting, path::fromUnixyPath(root()),
                                                                    path::fromUnixyPath(cacheText()), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(reads().size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(describe(renewed), describe(referenceInspection(root())));
  // The names, times and sizes never changed, so the true hashes bring back the first cache byte
  // for byte.
  EXPECT_EQ(readFile(cacheText()), good);

  release const warm = inspect();
  EXPECT_EQ(reads(), std::set<std::string>{});
  EXPECT_EQ(describe(warm), describe(renewed));
}

TEST_F(WarmInspection, AnIncompleteWalkForgetsNoEntry) {
  std::string const good = readFile(cacheText());
  // A named pipe makes the inspection invalid before the walk is done.
  ASSERT_EQ(::mkfifo((root() + "/d0/pipe").c_str(), 0600), 0);
  // Files that a broken-off walk did not reach have not been asked for. Dropping their entries as
  // if the files were gone would make the next inspection read them again.
  release const broken = inspect();
  EXPECT_FALSE(broken.valid);
  (void)reads();
  fs::remove(root() + "/d0/pipe");

  release const warm = inspect();
  EXPECT_EQ(reads(), std::set<std::string>{});
  EXPECT_EQ(describe(warm), describe(referenceInspection(root())));
  EXPECT_EQ(readFile(cacheText()), good);
}

// The cache file is read on a thread of its own while the walk starts; what its reading logs
// still comes before anything the walk logs.
TEST_F(WarmInspection, TheLinesOfReadingTheCacheComeBeforeThoseOfTheWalk) {
  // The pipe is all the folder holds, so the walk has its line to log almost at once, while the
  // cache may still be being read.
  std::string const odd = dir / "odd";
  fs::create_directory(odd);
  ASSERT_EQ(::mkfifo((odd + "/pipe").c_str(), 0600), 0);
  // The order of two threads can come out right by chance, hence the repetition.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Written anew in each round, since an inspection may replace the cache file.
    writeFile(cacheText(), "not a line of a hash cache\n");
    log.clear();
    std::error_code ec;
    release const found = release::fromInspectedFolderWithPersistentCache(counting, path::fromUnixyPath(odd),
                                                                          path::fromUnixyPath(cacheText()), ec);
    EXPECT_FALSE(found.valid);
    std::vector<std::string> const lines = log.lines();
    auto const first = [&lines](std::string const& text) {
      return std::find_if(lines.begin(), lines.end(),
                          [&text](std::string const& line) { return line.find(text) != std::string::npos; });
    };
    auto const cache = first("Error reading cached SHA-1");
    auto const walk = first("is something we can't handle yet");
    // Both lines must be found before they are compared: a missing walk line would give the end
    // iterator, and the comparison would pass.
    ASSERT_NE(cache, lines.end());
    ASSERT_NE(walk, lines.end());
    EXPECT_LT(cache, walk);
  }
}

}  // namespace
}  // namespace trovel
