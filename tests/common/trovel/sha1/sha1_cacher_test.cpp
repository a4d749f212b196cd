/*
 * Checks that a Sha1Cacher answers with a stored hash while a file's size and modification time
 * match its entry, and hashes the file otherwise. Most tests create files with fixed times, run a
 * cacher in an inner scope and then compare the cache file, because the cacher saves when it is
 * destroyed. A cache line holds the key, the separator " /#// ", 40 hexadecimal digits, the time
 * in microseconds and the size. Hashes made of one repeated letter show whether an answer came
 * from the cache or from the file's bytes. The remaining tests cover logging, threads and the
 * dropping of unused entries.
 */
#include "trovel/sha1_cacher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "support/temp_dir.h"
#include "trovel/sha1.h"

namespace {

using orvane::filesystem::path;
using trovel::SHA1;
using trovel::Sha1Cacher;

// Well formed, so a cache line with it is accepted, yet not the hash of any content used here:
// getting it back proves that the file was not hashed.
std::string const kFakeA(40, 'a');
std::string const kFakeB(40, 'b');

// Every log line written while it lives.
class LogCapture {
 public:
  // The handler keeps a pointer to this object and may be called from several threads, hence the
  // lock. Declare the capture before the cacher, so that it is still there when the cacher's
  // destructor saves and logs.
  LogCapture() {
    logging::setLogHandler([this](std::string_view line) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.emplace_back(line);
    });
  }
  // Without this the logger would go on calling a handler whose object is gone.
  ~LogCapture() { logging::resetLogHandler(); }

  bool contains(std::string const& text) {
    std::lock_guard<std::mutex> guard(mutex);
    for (std::string const& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

class Sha1CacherTest : public testing::Test {
 protected:
  // Writes dir/relative (creating its folders) and sets its modification time.
  path put(std::string const& relative, std::string const& content, std::int64_t microseconds) {
    std::string const file = dir / relative;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // Write first, then set the time: the write would otherwise replace it with the present time.
    testing_support::writeFile(file, content);
    setModified(file, microseconds);
    return path::fromUnixyPath(file);
  }

  static void setModified(std::string const& file, std::int64_t microseconds) {
    // 1600000000123456 becomes 1600000000 seconds and 123456000 nanoseconds. Only times from zero
    // up work here: a negative remainder is not a valid count of nanoseconds.
    timespec const times[2] = {{microseconds / 1000000, (microseconds % 1000000) * 1000},
                               {microseconds / 1000000, (microseconds % 1000000) * 1000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  }

  void writeCache(std::string const& text) { testing_support::writeFile(cacheText(), text); }
  std::string readCache() { return testing_support::readFile(cacheText()); }
  // Nothing creates this file in advance, so a test that does not call writeCache starts without a
  // cache.
  std::string cacheText() const { return dir / "hashes.txt"; }
  path cachePath() const { return path::fromUnixyPath(cacheText()); }

  testing_support::TempDir dir;
  orvane::filesystem::posix_filesystem fs;
};

TEST_F(Sha1CacherTest, SavesEveryEntryInMapOrderByteForByteAndLoadsItBack) {
  path const tool = put("data/bin/tool", "tool", 1600000000123456);
  path const spaced = put("data/a b/c d", "spaced", 1500000000000001);
  path const last = put("data/z", "", 1);
  // A key may also be absolute; the root "/" is stored as "//", then the components.
  path const absolute = put("data/abs", "abs", 2);
  {
    // The inner scope matters: the file is written when the cacher is destroyed, and is read after
    // that. The queries come in another order than the lines expected below.
    Sha1Cacher cacher(fs, cachePath());
    EXPECT_EQ(cacher.getHash(absolute, absolute), SHA1::from_string("abs"));
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("bin/tool")), SHA1::from_string("tool"));
    EXPECT_EQ(cacher.getHash(spaced, path::fromUnixyPath("a b/c d")), SHA1::from_string("spaced"));
    EXPECT_EQ(cacher.getHash(last, path::fromUnixyPath("z")), SHA1::from_string(""));
  }
  // Fewer components first; equal counts ordered from the last component back.
  std::string const expected = "z /#// " + SHA1::from_string("") + " 1 0\n" + "a b/c d /#// " +
                               SHA1::from_string("spaced") + " 1500000000000001 6\n" + "bin/tool /#// " +
                               SHA1::from_string("tool") + " 1600000000123456 4\n" + "//" + dir.path() +
                               "/data/abs /#// " + SHA1::from_string("abs") + " 2 3\n";
  EXPECT_EQ(readCache(), expected);

  // Loading and saving again without a query reproduces the file exactly.
  { Sha1Cacher reloaded(fs, cachePath()); }
  EXPECT_EQ(readCache(), expected);
  // No temporary sibling is left behind.
  EXPECT_FALSE(std::filesystem::exists(cacheText() + ".savefile0"));
}

TEST_F(Sha1CacherTest, KeysSpelledApartAreOneKeyWhoseLastLineCountsAndAreSavedInOrder) {
  // Out of order, and "b/c" spelled three ways: only the last spelling's entry is kept.
  writeCache("b/./c /#// " + kFakeA + " 5 1\n" + "d//e/ /#// " + kFakeA + " 6 3\n" + "b/c /#// " + kFakeB + " 5 1\n" +
             "a /#// " + kFakeB + " 7 2\n" + "./b/c/ /#// " + kFakeB + " 8 4\n");
  using orvane::filesystem::file_time;
  // Turns the microseconds of a cache line into the time type that storedHash takes.
  auto const at = [](std::int64_t microseconds) { return file_time(std::chrono::microseconds(microseconds)); };
  {
    Sha1Cacher cacher(fs, cachePath());
    // The time 8 and size 4 come from the last line, "./b/c/", which is the same key once the dots
    // and extra slashes are gone.
    EXPECT_EQ(cacher.storedHash(path::fromUnixyPath("b/c"), at(8), 4), kFakeB);
    // An earlier line held exactly this time and size, but the later line for the same key has
    // replaced it.
    EXPECT_EQ(cacher.storedHash(path::fromUnixyPath("b/c"), at(5), 1), std::nullopt);
    EXPECT_EQ(cacher.storedHash(path::fromUnixyPath("d/e"), at(6), 3), kFakeA);
    EXPECT_EQ(cacher.storedHash(path::fromUnixyPath("a"), at(7), 2), kFakeB);
    cacher.saveNow();
  }
  EXPECT_EQ(readCache(),
            "a /#// " + kFakeB + " 7 2\n" + "b/c /#// " + kFakeB + " 8 4\n" + "d/e /#// " + kFakeA + " 6 3\n");
}

TEST_F(Sha1CacherTest, AStoredHashAnswersWhileSizeAndModificationTimeMatch) {
  struct Case {
    char const* name;
    // Neighbouring lines have to be valid too, or the whole cache would be dropped. The cases
    // therefore also show that a negative time, the largest 64-bit size 18446744073709551615 and a
    // line without a size are all accepted.
    std::string cache;
    // A fake hash means that the entry was used; the hash of "tool" means that the file was read.
    std::string answer;
  };
  // The file is "tool": 4 bytes, modified at 1600000000123456.
  Case const cases[] = {
      {"one line", "bin/tool /#// " + kFakeA + " 1600000000123456 4\n", kFakeA},
      {"no final line end", "bin/tool /#// " + kFakeA + " 1600000000123456 4", kFakeA},
      {"a later line replaces",
       "bin/tool /#// " + kFakeA + " 1600000000123456 4\nbin/tool /#// " + kFakeB + " 1600000000123456 4\n", kFakeB},
      {"among other keys",
       "other /#// " + kFakeB + " -5 0\nbin/tool /#// " + kFakeA + " 1600000000123456 4\nx/y/z /#// " + kFakeB +
           " 0 18446744073709551615\n",
       kFakeA},
      {"among lines without a size", "other /#// " + kFakeB + " -5\nbin/tool /#// " + kFakeA + " 1600000000123456 4\n",
       kFakeA},
      {"stale time", "bin/tool /#// " + kFakeA + " 1600000000123455 4\n", SHA1::from_string("tool")},
      {"other size, same time", "bin/tool /#// " + kFakeA + " 1600000000123456 5\n", SHA1::from_string("tool")},
      {"empty file recorded, same time", "bin/tool /#// " + kFakeA + " 1600000000123456 0\n",
       SHA1::from_string("tool")},
      // The line form before sizes were kept: valid, but it cannot vouch for the file.
      {"no size", "bin/tool /#// " + kFakeA + " 1600000000123456\n", SHA1::from_string("tool")},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // File and cache are both set up again in each round, because the previous cacher saved its
    // own entries over the cache when it was destroyed.
    path const tool = put("data/bin/tool", "tool", 1600000000123456);
    writeCache(c.cache);
    Sha1Cacher cacher(fs, cachePath());
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("bin/tool")), c.answer);
  }
}

TEST_F(Sha1CacherTest, AnInvalidLineEmptiesTheWholeCache) {
  std::string const goodLine = "bin/tool /#// " + kFakeA + " 1600000000123456 4";
  struct Case {
    char const* name;
    std::string line;
  };
  // Each line misses the valid form by little. "12" alone would be a valid time without a size, so
  // in "12 " the space is the fault. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // time can hold, and 18446744073709551616 is 2^64, one more than an unsigned size can hold.
  Case const cases[] = {
      {"trailing space", "x /#// " + kFakeB + " 12 "},
      {"trailing carriage return", "x /#// " + kFakeB + " 12\r"},
      {"no separator", "x /#/ " + kFakeB + " 12"},
      {"empty line", ""},
      {"no time", "x /#// " + kFakeB},
      {"time not a number", "x /#// " + kFakeB + " 12a"},
      {"time beyond 64 bits", "x /#// " + kFakeB + " 9223372036854775808"},
      {"no hash", "x /#// "},
      {"trailing space after the size", "x /#// " + kFakeB + " 12 3 "},
      {"size and a carriage return", "x /#// " + kFakeB + " 12 3\r"},
      {"negative size", "x /#// " + kFakeB + " 12 -3"},
      {"size with a plus sign", "x /#// " + kFakeB + " 12 +3"},
      {"size not a number", "x /#// " + kFakeB + " 12 3a"},
      {"size beyond 64 bits", "x /#// " + kFakeB + " 12 18446744073709551616"},
      {"two spaces before the size", "x /#// " + kFakeB + " 12  3"},
      {"a field too many", "x /#// " + kFakeB + " 12 3 4"},
      {"two spaces before the time", "x /#// " + kFakeB + "  12 3"},
      {"hash in upper case", "x /#// " + std::string(40, 'A') + " 12 3"},
      {"hash of 39 digits", "x /#// " + std::string(39, 'a') + " 12 3"},
      {"hash of 41 digits", "x /#// " + std::string(41, 'a') + " 12 3"},
      {"hash not hexadecimal", "x /#// " + std::string(40, 'g') + " 12 3"},
      {"zero bytes", std::string(12, '\0')},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    path const tool = put("data/bin/tool", "tool", 1600000000123456);
    // The good line stands on both sides of the bad one, so the test also fails if loading picks
    // up again after the bad line.
    writeCache(goodLine + "\n" + c.line + "\n" + goodLine + "\n");
    LogCapture log;
    {
      Sha1Cacher cacher(fs, cachePath());
      // The valid line before the bad one is forgotten too: the file is hashed.
      EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("bin/tool")), SHA1::from_string("tool"));
    }
    // The log shows a control character of the line escaped.
    std::string shown = c.line;
    // Searching again from the same position ends, because the text put in contains no carriage
    // return itself. The loop for zero bytes works the same way.
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at))
      shown.replace(at, 1, "\\x0d");
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
      shown.replace(at, 1, "\\x00");
    EXPECT_TRUE(log.contains("Error reading cached SHA-1: " + shown));
    // Just the entry hashed in this run is saved. Neither copy of the good line, with its fake
    // hash, comes back.
    EXPECT_EQ(readCache(), "bin/tool /#// " + SHA1::from_string("tool") + " 1600000000123456 4\n");
  }
}

// One cacher lives through all the changes, so each query is checked against the entry that the
// query before it left in memory, not against a loaded line.
TEST_F(Sha1CacherTest, AChangedSizeOrModificationTimeRehashesAndReplacesTheEntry) {
  path const tool = put("data/bin/tool", "first", 1000);
  path const key = path::fromUnixyPath("bin/tool");
  {
    Sha1Cacher cacher(fs, cachePath());
    EXPECT_EQ(cacher.getHash(tool, key), SHA1::from_string("first"));

    // New content of the same size under the same time: size and time decide, the stored hash stays.
    put("data/bin/tool", "frost", 1000);
    EXPECT_EQ(cacher.getHash(tool, key), SHA1::from_string("first"));

    // Another size under the same time.
    put("data/bin/tool", "second", 1000);
    EXPECT_EQ(cacher.getHash(tool, key), SHA1::from_string("second"));

    // The same size under another time.
    put("data/bin/tool", "sekond", 2000);
    EXPECT_EQ(cacher.getHash(tool, key), SHA1::from_string("sekond"));
  }
  // Replacing an entry leaves a single line for the key, with the last hash, time and size.
  EXPECT_EQ(readCache(), "bin/tool /#// " + SHA1::from_string("sekond") + " 2000 6\n");
}

TEST_F(Sha1CacherTest, PutHashStoresWithTheCurrentTime) {
  path const tool = put("data/bin/tool", "tool", 7000);
  path const key = path::fromUnixyPath("bin/tool");
  {
    Sha1Cacher cacher(fs, cachePath());
    // The hash is taken as given, although it is not that of the content. The time and the size
    // come from the file itself: 7000 and 4.
    EXPECT_TRUE(cacher.putHash(tool, key, kFakeA));
    // Storing the same hash again is a success too, not a failure for want of a change.
    EXPECT_TRUE(cacher.putHash(tool, key, kFakeA));
    EXPECT_EQ(cacher.getHash(tool, key), kFakeA);
    EXPECT_TRUE(cacher.putHash(tool, key, kFakeB));
    EXPECT_EQ(cacher.getHash(tool, key), kFakeB);
    // A file that does not exist gives no time or size to store. The call fails and leaves the
    // earlier entry for the same key as it was, which the saved line below confirms.
    EXPECT_FALSE(cacher.putHash(path::fromUnixyPath(dir / "missing"), key, kFakeA));
    // Saves at once, so the file can be checked while the cacher is still alive.
    cacher.saveNow();
    EXPECT_EQ(readCache(), "bin/tool /#// " + kFakeB + " 7000 4\n");
  }
}

TEST_F(Sha1CacherTest, FilesThatCannotBeHashedGiveNoHash) {
  LogCapture log;
  Sha1Cacher cacher(fs);
  EXPECT_FALSE(cacher.getHash(path::fromUnixyPath(dir / "missing"), path::fromUnixyPath("missing")).has_value());
  EXPECT_TRUE(log.contains("Error while caching hash for "));
  // 2 is ENOENT: no such file or directory.
  EXPECT_TRUE(log.contains(", error: generic:2"));
  // A directory has a modification time but no content to hash.
  EXPECT_FALSE(cacher.getHash(path::fromUnixyPath(dir.path()), path::fromUnixyPath("d")).has_value());
}

TEST_F(Sha1CacherTest, AnInMemoryCacherWritesNoFile) {
  path const tool = put("data/tool", "tool", 5);
  {
    Sha1Cacher cacher(fs);
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("tool")), SHA1::from_string("tool"));
    // With no cache path there is nowhere to save to, so neither this call nor the destructor may
    // create a file.
    cacher.saveNow();
  }
  std::vector<std::string> names;
  // Lists everything under the temporary directory, so a file written under an unexpected name
  // would be found as well.
  for (auto const& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    names.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
  // A directory is listed in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data", "data/tool"}));
}

// Having no cache yet is the normal first run: every query is hashed, and the destructor creates
// the file.
TEST_F(Sha1CacherTest, AMissingCacheFileStartsEmptyAndIsWritten) {
  path const tool = put("data/tool", "tool", 5);
  {
    Sha1Cacher cacher(fs, cachePath());
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("tool")), SHA1::from_string("tool"));
  }
  EXPECT_EQ(readCache(), "tool /#// " + SHA1::from_string("tool") + " 5 4\n");
}

TEST_F(Sha1CacherTest, ACacheFileThatIsADirectoryStartsEmptyAndOnlyLogsTheFailedSave) {
  std::filesystem::create_directory(cacheText());
  path const tool = put("data/tool", "tool", 5);
  LogCapture log;
  {
    // The save that fails is the one in the destructor, so the log has to be checked after this
    // scope. The failure must not throw or spoil the answer given before it.
    Sha1Cacher cacher(fs, cachePath());
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("tool")), SHA1::from_string("tool"));
  }
  EXPECT_TRUE(log.contains("Could not write cache file: "));
  // 21 is EISDIR: the target is a directory.
  EXPECT_TRUE(log.contains(", error: generic:21"));
  EXPECT_TRUE(std::filesystem::is_directory(cacheText()));
}

TEST_F(Sha1CacherTest, AHugeOrOddCacheFileIsNotReadAndNamedInTheLog) {
  struct Case {
    char const* name;
    // A plain function pointer is enough, because the lambdas capture nothing.
    void (*make)(std::string const& file);
    char const* error;
  } const cases[] = {
      {"sparse 100 GB file",
       [](std::string const& file) {
         testing_support::writeFile(file, "");
         // 100 GiB, or 107374182400 bytes, as a hole that takes up almost no disk space.
         // off_t{100} makes the shift happen in the wide type, where an int would overflow.
         ASSERT_EQ(::truncate(file.c_str(), off_t{100} << 30), 0);
       },
       "File too large"},
      {"named pipe", [](std::string const& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "Invalid argument"},
  };
  path const tool = put("data/tool", "tool", 5);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes room for the next case: mkfifo fails if the name is taken. In the first round there is
    // nothing to remove, which is not an error.
    std::filesystem::remove(cacheText());
    c.make(cacheText());
    LogCapture log;
    Sha1Cacher cacher(fs, cachePath());
    // Opening a pipe for reading normally blocks until a writer comes, so a cacher that simply
    // opened the file would hang here instead of answering.
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("tool")), SHA1::from_string("tool"));
    EXPECT_TRUE(log.contains(std::string("Error while reading file /.../hashes.txt: ") + c.error));
  }
}

// The real POSIX file system, whose open of a file named "slow" waits until release() is called.
class GatedFilesystem : public orvane::filesystem::posix_filesystem {
 public:
  orvane::filesystem::file_handle open_file(path const& p, char const* mode, std::error_code& ec) const override {
    // Other files pass straight through, so a second thread can hash while the first is held here.
    if (p.filename() == "slow") {
      // A promise can be fulfilled once, so each object can serve a single opening of "slow"; a
      // second would throw. The same goes for release().
      entered.set_value();
      gate.wait();
    }
    return posix_filesystem::open_file(p, mode, ec);
  }
  void release() { opened.set_value(); }

  // Mutable because open_file is const and still has to signal that it was reached.
  mutable std::promise<void> entered;
  std::promise<void> opened;
  // Must stay below `opened`: members are initialised in the order of their declaration, and this
  // one takes its future from that promise.
  std::shared_future<void> gate = opened.get_future().share();
};

TEST_F(Sha1CacherTest, HashingRunsOutsideTheLock) {
  path const slow = put("data/slow", "slow", 1);
  path const fast = put("data/fast", "fast", 1);
  GatedFilesystem gated;
  Sha1Cacher cacher(gated);
  // launch::async demands a thread of its own. A deferred task would not start before get(), and
  // the wait below would never end.
  auto slowHash = std::async(std::launch::async, [&] { return cacher.getHash(slow, path::fromUnixyPath("slow")); });
  // Continues once the first thread is inside open_file, so the second query is sure to run while
  // the first is held up.
  gated.entered.get_future().wait();
  // While one thread is stuck hashing, another still gets its answer. The limit only turns a
  // deadlock into a failure instead of a hung test.
  auto fastHash = std::async(std::launch::async, [&] { return cacher.getHash(fast, path::fromUnixyPath("fast")); });
  bool const finished = fastHash.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Has to come before the ASSERT. A failed ASSERT leaves the test, and the futures' destructors
  // then wait for their tasks, which could not finish while the gate is shut.
  gated.release();
  ASSERT_TRUE(finished) << "getHash waited for another thread's hashing";
  EXPECT_EQ(fastHash.get(), SHA1::from_string("fast"));
  EXPECT_EQ(slowHash.get(), SHA1::from_string("slow"));
}

TEST_F(Sha1CacherTest, ManyThreadsGetHashesAtOnce) {
  constexpr int kFiles = 40;
  // The sizes run from 0 to 39000 bytes in steps of 1000, so f0 and f26 differ although both use
  // the letter 'a'.
  std::vector<path> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(put("data/f" + std::to_string(i), std::string(1000 * i, static_cast<char>('a' + i % 26)), i));
  {
    Sha1Cacher cacher(fs, cachePath());
    std::vector<std::thread> threads;
    // One counter for each thread, allocated beforehand, so the threads never write to the same
    // element and need no lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // Every thread walks all files, starting at a different one, twice (misses, then hits).
        for (int round = 0; round < 2 * kFiles; ++round) {
          // Thread 0 starts at file 0 and thread 7 at file 35. After file 39 the walk goes on at
          // 0.
          int const i = (round + t * 5) % kFiles;
          auto const hash = cacher.getHash(files[i], path::fromUnixyPath("f" + std::to_string(i)));
          if (hash != SHA1::from_string(std::string(1000 * i, static_cast<char>('a' + i % 26)))) ++wrong[t];
        }
      });
    }
    // The counters may be read only after every thread has ended.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
  }
  std::string const saved = readCache();
  // Several threads may have missed the same file at once, but each key still has one line.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), kFiles);
}

TEST_F(Sha1CacherTest, ForgetUnaskedKeepsOnlyTheEntriesAskedFor) {
  path const hit = put("data/hit", "hit", 10);
  path const fresh = put("data/fresh", "fresh", 20);
  path const put_ = put("data/put", "put", 30);
  // "hit" matches its file, while "fresh" is stale: 19 against the file's 20. "gone" and "unasked"
  // are never queried, and "put" is not in the cache yet.
  writeCache("hit /#// " + kFakeA + " 10 3\n" + "gone /#// " + kFakeB + " 40 4\n" + "fresh /#// " + kFakeB + " 19 5\n" +
             "unasked /#// " + kFakeB + " 50 1\n");
  {
    Sha1Cacher cacher(fs, cachePath());
    EXPECT_EQ(cacher.getHash(hit, path::fromUnixyPath("hit")), kFakeA);
    EXPECT_EQ(cacher.getHash(fresh, path::fromUnixyPath("fresh")), SHA1::from_string("fresh"));
    EXPECT_TRUE(cacher.putHash(put_, path::fromUnixyPath("put"), kFakeB));
    // Called after the queries and before the destructor saves. Asking counts whether the entry
    // matched, was rehashed or was newly stored.
    cacher.forgetUnasked();
  }
  EXPECT_EQ(readCache(), "fresh /#// " + SHA1::from_string("fresh") + " 20 5\n" + "hit /#// " + kFakeA + " 10 3\n" +
                             "put /#// " + kFakeB + " 30 3\n");
}

// Each entry counts as asked once, however often and by whichever call: only the entries no
// call asked for are dropped, and a cache whose every entry was asked for is not written.
TEST_F(Sha1CacherTest, ForgetUnaskedDropsExactlyTheEntriesNoCallAskedFor) {
  using orvane::filesystem::file_time;
  auto const at = [](std::int64_t microseconds) { return file_time(std::chrono::microseconds(microseconds)); };
  path const one = put("data/one", "one", 10);
  std::string const oneLine = "one /#// " + kFakeA + " 10 3\n";
  std::string const twoLine = "two /#// " + kFakeB + " 20 3\n";
  // Stored stands for storedHash, Got for getHash, Put for putHash, and Stale for a getHash that
  // is given a size other than the stored one.
  enum class Ask { Stored, Got, Put, Stale };
  struct Case {
    char const* name;
    std::vector<Ask> onOne;  // the calls for "one", in order; "two" is never asked for
    std::string expected;    // the cache file afterwards
  };
  std::string const rehashed = "one /#// " + SHA1::from_string("one") + " 10 3\n";
  Case const cases[] = {
      {"asked once", {Ask::Stored}, oneLine},
      {"asked twice by one call", {Ask::Stored, Ask::Stored}, oneLine},
      {"asked by every call", {Ask::Stored, Ask::Got, Ask::Put, Ask::Got}, oneLine},
      {"a stale entry rehashed, then asked again", {Ask::Stale, Ask::Got}, rehashed},
      {"never asked", {}, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // "two" is loaded in each case and never asked for, so it must be missing from every expected
    // text.
    writeCache(oneLine + twoLine);
    {
      Sha1Cacher cacher(fs, cachePath());
      path const key = path::fromUnixyPath("one");
      for (Ask const ask : c.onOne) {
        switch (ask) {
          case Ask::Stored:
            EXPECT_EQ(cacher.storedHash(key, at(10), 3), kFakeA);
            break;
          case Ask::Got:
            (void)cacher.getHash(one, key);
            break;
          case Ask::Put:
            EXPECT_TRUE(cacher.putHash(one, key, kFakeA));
            break;
          case Ask::Stale:
            // The caller passes the time and size here. Size 4 does not match the stored 3, so the
            // fake hash is passed over and the file is hashed.
            EXPECT_EQ(cacher.getHash(one, key, at(10), 4), SHA1::from_string("one"));
            break;
        }
      }
      cacher.forgetUnasked();
    }
    // With nothing asked for, the cache file remains but is empty.
    EXPECT_EQ(readCache(), c.expected);
  }
}

// Enough entries that the table grows, drops half of them and grows again: every entry kept
// or added still answers, every dropped one is gone, and the file holds just those, in order.
TEST_F(Sha1CacherTest, ManyEntriesStayFoundThroughLoadingForgettingAndGrowing) {
  using orvane::filesystem::file_time;
  auto const at = [](std::int64_t microseconds) { return file_time(std::chrono::microseconds(microseconds)); };
  constexpr int kLoaded = 1000;
  constexpr int kAdded = 300;
  // Pads the number to four digits, as in "k0007", so that the order of the text is the order of
  // the numbers and `expected` can be built by counting up. More than four digits would make the
  // subtraction wrap around.
  auto const key = [](char const* prefix, int i) {
    std::string number = std::to_string(i);
    return prefix + std::string(4 - number.size(), '0') + number;
  };
  std::string lines;
  // Entry i has time i and size 1. No files exist for these keys, and none are needed: storedHash
  // compares the values it is given.
  for (int i = 0; i < kLoaded; ++i) lines += key("k", i) + " /#// " + kFakeA + " " + std::to_string(i) + " 1\n";
  writeCache(lines);
  std::vector<path> added;
  // These must be real files, because putHash takes the time and size from them: 100 + i and one
  // byte.
  for (int i = 0; i < kAdded; ++i) added.push_back(put("data/" + key("n", i), "n", 100 + i));
  std::string expected;
  {
    Sha1Cacher cacher(fs, cachePath());
    // Asks for the even entries alone, so 500 of the 1000 survive the forgetting. The 300 added
    // afterwards make 800.
    for (int i = 0; i < kLoaded; i += 2)
      ASSERT_EQ(cacher.storedHash(path::fromUnixyPath(key("k", i)), at(i), 1), kFakeA) << i;
    cacher.forgetUnasked();
    for (int i = 0; i < kAdded; ++i)
      ASSERT_TRUE(cacher.putHash(added[i], path::fromUnixyPath(key("n", i)), kFakeB)) << i;
    for (int i = 0; i < kLoaded; ++i) {
      // The odd entries are asked for with their exact old time and size, so an empty answer means
      // that they are gone, not that they failed to match.
      auto const found = cacher.storedHash(path::fromUnixyPath(key("k", i)), at(i), 1);
      EXPECT_EQ(found.has_value(), i % 2 == 0) << i;
      if (i % 2 == 0) expected += key("k", i) + " /#// " + kFakeA + " " + std::to_string(i) + " 1\n";
    }
    for (int i = 0; i < kAdded; ++i) {
      EXPECT_EQ(cacher.storedHash(path::fromUnixyPath(key("n", i)), at(100 + i), 1), kFakeB) << i;
      expected += key("n", i) + " /#// " + kFakeB + " " + std::to_string(100 + i) + " 1\n";
    }
  }
  EXPECT_EQ(readCache(), expected);
}

TEST_F(Sha1CacherTest, AnEmptyStartTrustsNoLineAndReplacesTheFile) {
  path const tool = put("data/bin/tool", "tool", 1600000000123456);
  // Lines that would answer for the file and for another one.
  writeCache("bin/tool /#// " + kFakeA + " 1600000000123456 4\nother /#// " + kFakeB + " 1 1\n");
  {
    // Start::Empty passes over the existing file. Loaded normally, its first line would match the
    // time and size of "tool" and answer with the fake hash.
    Sha1Cacher cacher(fs, cachePath(), Sha1Cacher::Start::Empty);
    EXPECT_EQ(cacher.getHash(tool, path::fromUnixyPath("bin/tool")), SHA1::from_string("tool"));
  }
  // The line for "other" is gone as well: the new file replaces the old one and is not merged with
  // it.
  EXPECT_EQ(readCache(), "bin/tool /#// " + SHA1::from_string("tool") + " 1600000000123456 4\n");
}

}  // namespace
