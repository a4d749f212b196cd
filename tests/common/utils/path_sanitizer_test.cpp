#include "utils/path_sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::filesystem::path;

path unixy(char const* text) { return path::fromUnixyPath(text); }

struct FilterCase {
  char const* name;
  path input;
  std::string expected;
};

// EXPECT_EQ does not stop the loop, so one run reports each failing row by its name.
void expectFiltered(util::PathSanitizer const& sanitizer, std::vector<FilterCase> const& cases) {
  for (auto const& c : cases) {
    EXPECT_EQ(sanitizer.filter(c.input), c.expected) << c.name;
  }
}

TEST(PathSanitizer, ShowsOnlyTheFileNameWhenNoPrefixIsRegistered) {
  util::PathSanitizer const sanitizer;
  expectFiltered(
      sanitizer,
      {
          {"deep absolute path", unixy("/Users/someone/Library/x/launcher_log.txt"), "/.../launcher_log.txt"},
          {"relative path", unixy("a/b.txt"), "/.../b.txt"},
          {"single component", unixy("/file"), "/.../file"},
          {"windows path", path::fromWindowsPath("C:\\Users\\someone\\launcher_log.txt"), "/.../launcher_log.txt"},
          {"file name with spaces", unixy("/home/u/My Games/save 1.dat"), "/.../save 1.dat"},
          {"bare root", unixy("/"), "/"},
          {"bare drive root", path::fromWindowsPath("C:"), "/.../C"},
          {"empty path", path(), ""},
      });
}

TEST(PathSanitizer, LongestMatchingPrefixWins) {
  util::PathSanitizer sanitizer;
  // Registered shortest first: the table, not the insertion order, decides.
  sanitizer.addFilter(unixy("/a"), "A");
  sanitizer.addFilter(unixy("/a/b"), "B");
  sanitizer.addFilter(unixy("/a/b/c/d"), "D");
  expectFiltered(sanitizer, {
                                {"under the longer prefix", unixy("/a/b/c"), "B/c"},
                                {"under the shorter prefix only", unixy("/a/x"), "A/x"},
                                {"the prefix itself", unixy("/a/b"), "B"},
                                {"deeper under the longer prefix", unixy("/a/b/c/e/f"), "B/c/e/f"},
                                {"under the longest prefix", unixy("/a/b/c/d/e"), "D/e"},
                                {"prefix longer than the path never matches", unixy("/a/b/c"), "B/c"},
                                {"component-wise, not textual", unixy("/ab/c"), "/.../c"},
                                {"same name elsewhere", unixy("/b/a"), "/.../a"},
                                {"case-sensitive", unixy("/A/b/c"), "/.../c"},
                            });
}

TEST(PathSanitizer, MatchesCaseSensitively) {
  util::PathSanitizer sanitizer;
  sanitizer.addFilter(unixy("/Users/Bob"), "~");
  EXPECT_EQ(sanitizer.filter(unixy("/Users/bob/file")), "/.../file");
  EXPECT_EQ(sanitizer.filter(unixy("/Users/Bob/file")), "~/file");
}

TEST(PathSanitizer, SecondFilterForTheSamePrefixReplacesTheToken) {
  util::PathSanitizer sanitizer;
  sanitizer.addFilter(unixy("/home/user"), "OLD");
  // Both entries have the same length, so the longest-match rule cannot choose between them; the
  // later token has to win.
  sanitizer.addFilter(unixy("/home/user"), "NEW");
  EXPECT_EQ(sanitizer.filter(unixy("/home/user/x")), "NEW/x");
}

TEST(PathSanitizer, ReplacesThePrefixWhateverTheRootsAre) {
  util::PathSanitizer sanitizer;
  sanitizer.addFilter(unixy("/data/game"), "GAME");
  // Roots are not compared: a relative or drive-rooted path under the same components matches,
  // and the token is still followed by a separator.
  expectFiltered(sanitizer, {
                                {"relative path", unixy("data/game/saves/1.dat"), "GAME/saves/1.dat"},
                                {"windows path", path::fromWindowsPath("D:\\data\\game\\x"), "GAME/x"},
                            });

  util::PathSanitizer everything;
  everything.addFilter(path(), "ALL");
  EXPECT_EQ(everything.filter(unixy("/x/y")), "ALL/x/y");
  EXPECT_EQ(everything.filter(path()), "");
}

TEST(PathSanitizer, ProcessInstanceIsShared) {
  // Equal addresses mean one object, so a prefix registered through one call is seen through the
  // other.
  EXPECT_EQ(&util::PathSanitizer::getInstance(), &util::PathSanitizer::getInstance());
}

TEST(PathSanitizer, FiltersWhileOtherThreadsAddPrefixes) {
  util::PathSanitizer sanitizer;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread stays under its own folder, /t0 to /t3, so it can predict its result while the
    // shared table grows to 800 prefixes. A prefix must take effect for the thread that added it
    // as soon as addFilter returns. /t0/1 and /t0/10 do not clash, because they differ as
    // components.
    threads.emplace_back([&sanitizer, t] {
      std::string const folder = "/t" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        sanitizer.addFilter(unixy((folder + "/" + std::to_string(i)).c_str()), "T");
        if (sanitizer.filter(unixy((folder + "/" + std::to_string(i) + "/f").c_str())) != "T/f") {
          // Returning after the first mismatch limits each thread to one report.
          ADD_FAILURE() << "thread " << t << " iteration " << i;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // After the joins, the last prefix that thread 3 added must still be in the table.
  EXPECT_EQ(sanitizer.filter(unixy("/t3/199/g")), "T/g");
}

TEST(PathHasPrefix, ComparesComponentsButNotRoots) {
  struct Case {
    char const* name;
    path p;
    path prefix;
    bool expected;
  } const cases[] = {
      {"empty prefix", unixy("/a/b"), path(), true},
      {"empty prefix of empty path", path(), path(), true},
      {"equal", unixy("/a/b"), unixy("/a/b"), true},
      {"proper prefix", unixy("/a/b/c"), unixy("/a/b"), true},
      {"prefix longer than path", unixy("/a"), unixy("/a/b"), false},
      {"different component", unixy("/a/c"), unixy("/a/b"), false},
      {"textual prefix of a component", unixy("/ab"), unixy("/a"), false},
      {"case differs", unixy("/A/b"), unixy("/a"), false},
      {"relative path, rooted prefix", unixy("a/b"), unixy("/a"), true},
      {"drive root, slash root", path::fromWindowsPath("C:\\a\\b"), unixy("/a"), true},
  };
  // For example, /a is a prefix of a/b and of C:\a\b, since only the components count, but not of
  // /ab, whose single component is a different one.
  for (auto const& c : cases) {
    EXPECT_EQ(util::pathHasPrefix(c.p, c.prefix), c.expected) << c.name;
  }
}

}  // namespace
