/*
 * Checks how license lists are merged, serialized and kept in step with the installed packages.
 * Credits are mostly compared as name and version pairs, because that pair decides whether a merge
 * adds an entry; small helpers reduce a Credits object to such pairs or build JSON from them. The
 * merge rules run on local objects, while other tests use the process-wide credits, which start
 * out as the two compiled-in texts merged in order. The last test regenerates those texts with a
 * CMake script in a child process.
 */
#include "application/credits/credits.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "reflection/json.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::readFile;
using testing_support::TempDir;

struct Entry {
  std::string name;
  std::string version;
  bool operator==(Entry const&) const = default;
};

std::vector<Entry> entries(Credits const& credits) {
  std::vector<Entry> result;
  for (auto const& library : credits.libraries) result.push_back({library.name, library.version});
  return result;
}

// Names and versions go into the JSON unescaped, so they must hold no quotes or backslashes. An
// empty list gives {"libraries": []}.
std::string creditsText(std::vector<Entry> const& libraries) {
  std::string text = R"({"libraries": [)";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    if (i > 0) text += ",";
    text += R"({"name": ")" + libraries[i].name + R"(", "version": ")" + libraries[i].version +
            R"(", "url": "https://example.org/", "license": "text"})";
  }
  return text + "]}";
}

// The process-wide credits are only read here, so these hold whatever order tests run in.
TEST(Credits, SerializedCreditsReadBackIntoTheSameEntries) {
  registerLicenseTypes();
  std::string const text = getSerializedCredits();
  reflection::json::ParseRootContext context("credits");
  Credits readBack;
  reflection::json::fromString(readBack, text, context);
  // The streamed message is evaluated only on failure, so begin() is not dereferenced when there
  // are no errors.
  ASSERT_FALSE(context.hasErrors()) << context.getErrors().begin()->first << ": "
                                    << context.getErrors().begin()->second;

  Credits const& credits = getCredits();
  ASSERT_EQ(readBack.libraries.size(), credits.libraries.size());
  for (std::size_t i = 0; i < credits.libraries.size(); ++i) {
    SCOPED_TRACE(credits.libraries[i].name);
    EXPECT_EQ(readBack.libraries[i].name, credits.libraries[i].name);
    EXPECT_EQ(readBack.libraries[i].version, credits.libraries[i].version);
    EXPECT_EQ(readBack.libraries[i].url, credits.libraries[i].url);
    EXPECT_EQ(readBack.libraries[i].license, credits.libraries[i].license);
  }
  // The default stream writer: tab indentation, members in key order.
  EXPECT_EQ(text.rfind("{\n\t\"libraries\" : \n\t[\n\t\t{\n\t\t\t\"license\" : ", 0), 0u) << text.substr(0, 80);
}

TEST(Credits, CompiledInTextsMergeInOrderWithoutDuplicates) {
  Credits common;
  mergeCredits(common, std::string(COMMON_LICENSES));
  Credits curl;
  mergeCredits(curl, std::string(CURL_LICENSES));
  std::vector<Entry> const commonEntries = entries(common);
  std::vector<Entry> const curlEntries = entries(curl);
  ASSERT_EQ(commonEntries.size(), 7u);
  EXPECT_EQ(commonEntries.front().name, "libsodium");
  EXPECT_EQ(commonEntries.back().name, "lzma SDK");
  // libcurl's own list starts with zlib and libcurl again, with the same versions.
  ASSERT_GE(curlEntries.size(), 3u);
  EXPECT_EQ(curlEntries[0], commonEntries[3]);
  EXPECT_EQ(curlEntries[1], commonEntries[4]);
  EXPECT_EQ(curlEntries[2].name, "OpenSSL");

  std::vector<Entry> expected = commonEntries;
  // The first two libcurl entries equal entries 3 and 4 of the common list, so the merged credits
  // hold the 7 common entries followed by libcurl's list from its third entry on.
  expected.insert(expected.end(), curlEntries.begin() + 2, curlEntries.end());
  EXPECT_EQ(entries(getCredits()), expected);
  for (auto const& library : getCredits().libraries) {
    SCOPED_TRACE(library.name);
    EXPECT_FALSE(library.version.empty());
    EXPECT_EQ(library.url.rfind("https://", 0), 0u);
    EXPECT_NE(library.license.find("opyright"), std::string::npos);
  }
}

TEST(Credits, MergeRules) {
  std::vector<Entry> const start = {{"zlib", "1.2.13"}, {"libcurl", "7.88.1"}};
  struct Case {
    char const* name;
    std::string text;
    std::vector<Entry> expected;
  };
  // In the third case b 1 and a 1 are appended, libcurl 7.88.1 and the second b 1 are dropped, and
  // a 2 stays because its version differs: five entries in the text, three added. In the last case
  // the number 5 does not bind to the name, which stays empty, so the pair "" and "2" is still
  // added.
  Case const cases[] = {
      {"another version of a known library is appended", creditsText({{"zlib", "1.2.12"}}),
       {{"zlib", "1.2.13"}, {"libcurl", "7.88.1"}, {"zlib", "1.2.12"}}},
      {"a known pair adds nothing", creditsText({{"zlib", "1.2.13"}}), start},
      {"new libraries keep their order, repeats within the text are dropped",
       creditsText({{"b", "1"}, {"a", "1"}, {"libcurl", "7.88.1"}, {"b", "1"}, {"a", "2"}}),
       {{"zlib", "1.2.13"}, {"libcurl", "7.88.1"}, {"b", "1"}, {"a", "1"}, {"a", "2"}}},
      {"text that is not JSON adds nothing", "{\"libraries\": [", start},
      {"a document of another shape adds nothing", R"({"libraries": {"name": "x"}})", start},
      {"what was bound is merged despite errors",
       R"({"libraries": [{"name": "good", "version": "1"}, {"name": 5, "version": "2"}], "extra": 1})",
       {{"zlib", "1.2.13"}, {"libcurl", "7.88.1"}, {"good", "1"}, {"", "2"}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Credits credits;
    mergeCredits(credits, creditsText(start));
    mergeCredits(credits, c.text);
    EXPECT_EQ(entries(credits), c.expected);
  }
}

TEST(Credits, MergingIntoTheProcessCreditsAppendsOnlyNewPairs) {
  std::vector<Entry> const before = entries(getCredits());
  // This overload merges into the process-wide credits. Entry 3 is zlib; reading its version from
  // there keeps the test valid when the library is updated.
  mergeCredits(creditsText({{"zlib", before[3].version}}));
  EXPECT_EQ(entries(getCredits()), before);
  mergeCredits(creditsText({{"zlib", "0.0.1"}}));
  std::vector<Entry> expected = before;
  expected.push_back({"zlib", "0.0.1"});
  EXPECT_EQ(entries(getCredits()), expected);
}

// Returns the program's exit code, or -1 when it could not be started or waited for, or was ended
// by a signal. The list must not be empty, and its first string must be a path, since posix_spawn
// does not search PATH. The list is taken by value because argv points into its strings, which
// must be writable.
int run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The committed texts are those of the libraries installed here: regenerating them from the
// Debian packages gives the same bytes.
TEST(Credits, CompiledInTextsMatchTheInstalledPackages) {
  struct stat info {};
  if (::stat("/usr/share/doc/libcurl4/copyright", &info) != 0) {
    GTEST_SKIP() << "no Debian package documentation on this machine";
  }
  TempDir dir;
  // The -D definition has to come before -P, or the script would not see it.
  ASSERT_EQ(run({STONEWICK_CMAKE_COMMAND, "-DOUTPUT_DIR=" + dir.path(), "-P",
                 std::string(STONEWICK_SOURCE_DIR) + "/application/credits/update_licenses.cmake"}),
            0);
  // Comparing inside EXPECT_TRUE keeps both full license texts out of the failure output, where
  // EXPECT_EQ would print them.
  EXPECT_TRUE(readFile(dir / "common_licenses.json") == COMMON_LICENSES)
      << "application/credits/common_licenses.json is stale: run application/credits/update_licenses.cmake";
  EXPECT_TRUE(readFile(dir / "curl_licenses.json") == CURL_LICENSES)
      << "application/credits/curl_licenses.json is stale: run application/credits/update_licenses.cmake";
}

}  // namespace
