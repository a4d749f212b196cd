/*
 * Checks how credits texts merge into a list of libraries, how that list is serialized compared
 * with the text compiled in, and whether it names the libraries the bootstrap really loads. Two
 * tests extend the process-wide list, and the change lasts as long as the process, so the
 * comparisons with the compiled-in text expect a process in which nothing new has been merged yet.
 * The last test gathers its facts by running ldd and the Debian package tools.
 */
#include "application/credits/credits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reflection/json.h"

namespace {

// Name and version together are what a merge treats as identity; url and license play no part in
// these comparisons.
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

// Names and versions go in unescaped, so they must not contain quotes or backslashes. An empty
// list gives {"libraries": []}.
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
  // Skips the two repeated entries: the process list is the 7 common ones followed by curl's from
  // index 2 on.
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
  // In the third case b 1 and a 1 are appended, libcurl 7.88.1 is already there, the second b 1
  // repeats a pair just added, and a 2 is new because its version differs. In the last case the
  // number 5 cannot be bound to a name, so that entry is kept with an empty name and version 2.
  Case const cases[] = {
      {"another version of a known library is appended",
       creditsText({{"zlib", "1.2.12"}}),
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
  // Index 3 is zlib in the compiled-in list, so this pair is already known. The one-argument
  // overload merges into the process-wide list.
  mergeCredits(creditsText({{"zlib", before[3].version}}));
  EXPECT_EQ(entries(getCredits()), before);
  mergeCredits(creditsText({{"zlib", "0.0.1"}}));
  std::vector<Entry> expected = before;
  expected.push_back({"zlib", "0.0.1"});
  EXPECT_EQ(entries(getCredits()), expected);
}

// The text compiled in at build time is exactly what the run-time serialization writes.
TEST(Credits, BuildTimeSerializationIsTheRunTimeOne) {
  registerLicenseTypes();
  std::string const runTime = serializeCredits(getCredits());
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two full
  // license texts.
  EXPECT_TRUE(runTime == SERIALIZED_CREDITS) << "the compiled-in serialized credits differ from serializeCredits";
  EXPECT_TRUE(getSerializedCredits() == runTime);
}

TEST(Credits, AMergeIntoTheProcessCreditsReachesTheSerializedText) {
  registerLicenseTypes();
  mergeCredits(creditsText({{"zlib", getCredits().libraries[3].version}}));
  EXPECT_TRUE(getSerializedCredits() == SERIALIZED_CREDITS) << "a merge that added nothing changed the text";
  // A new pair has to make getSerializedCredits() depart from the compiled-in text and match a
  // fresh serialization of the grown list.
  mergeCredits(creditsText({{"late library", "9"}}));
  std::string const text = getSerializedCredits();
  EXPECT_NE(text.find("late library"), std::string::npos);
  EXPECT_EQ(text, serializeCredits(getCredits()));
}

// A stream from popen has to be closed with pclose, which also waits for the shell to end. The
// exit status is dropped, so callers judge a command by its output.
struct PipeCloser {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// Standard output of a shell command; empty when it cannot run.
std::string commandOutput(std::string const& command) {
  std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  return output;
}

std::vector<std::string> lines(std::string const& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

// Keeps the shell from expanding characters such as * and $. The text must not contain a single
// quote, which would end the quoting.
std::string quoted(std::string const& text) { return "'" + text + "'"; }

// For each binary package, the Debian source package that built it.
std::map<std::string, std::string> sourcePackages(std::set<std::string> const& packages) {
  // The single quotes leave ${...} for dpkg-query to fill in, and it also turns the escaped n into
  // a line break. A line such as "libcurl4 curl" becomes sources["libcurl4"] = "curl".
  std::string command = "dpkg-query -W -f='${Package} ${source:Package}\\n'";
  for (auto const& package : packages) command += " " + quoted(package);
  std::map<std::string, std::string> sources;
  for (auto const& line : lines(commandOutput(command + " 2>/dev/null"))) {
    std::istringstream fields(line);
    std::string package;
    std::string source;
    fields >> package >> source;
    sources[package] = source.empty() ? package : source;
  }
  return sources;
}

// For each file name, the binary package holding a file of that name (dpkg -S).
std::map<std::string, std::string> packagesOf(std::set<std::string> const& names) {
  std::string command = "dpkg -S";
  for (auto const& name : names) command += " " + quoted("*/" + name);
  std::map<std::string, std::string> packages;
  for (auto const& line : lines(commandOutput(command + " 2>/dev/null"))) {
    // For "zlib1g:amd64: /usr/lib/libz.so.1", the search for a colon and a space passes over the
    // colon before amd64 and stops at the one after it. Cutting at a comma then keeps the first of
    // several packages, and cutting at the remaining colon drops the architecture, leaving zlib1g.
    std::size_t const colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string const name = line.substr(line.rfind('/') + 1);
    std::string package = line.substr(0, colon);
    package = package.substr(0, package.find(','));
    if (names.contains(name)) packages.emplace(name, package.substr(0, package.find(':')));
  }
  return packages;
}

// Every shared library the bootstrap loads, besides the C and C++ runtime (and a sanitizer's), comes from a package
// whose library the credits name, with a version.
TEST(Credits, NameEveryLibraryTheBootstrapLoads) {
  std::ifstream table(STONEWICK_CREDITS_PACKAGES);
  // Both are needed, the table and a dpkg-query to ask; command -v prints nothing when the tool is
  // not there.
  if (!table || commandOutput("command -v dpkg-query").empty()) {
    GTEST_SKIP() << "the credits of this build do not come from Debian packages";
  }
  std::map<std::string, std::string> creditedPackages;  // binary package -> credited name
  for (std::string line; std::getline(table, line);) {
    // A table line reads package|credited name and is split at the first bar; a line without one
    // fails the test.
    std::size_t const bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    creditedPackages.emplace(line.substr(0, bar), line.substr(bar + 1));
  }
  registerLicenseTypes();
  std::set<std::string> names;
  for (auto const& library : getCredits().libraries) {
    SCOPED_TRACE(library.name);
    EXPECT_FALSE(library.version.empty());
    EXPECT_NE(library.license.find("opyright"), std::string::npos);
    names.insert(library.name);
  }

  // Matched against the whole soname: libc.so.6 is skipped, while libcurl.so.4 is kept because .so
  // must follow right after the c.
  std::regex const runtime(
      R"(^(linux-vdso|ld-linux.*|lib(c|m|dl|rt|pthread|resolv|stdc\+\+|gcc_s|asan|ubsan|lsan|tsan))\.so.*)");
  // Takes the soname and the absolute path from a line such as "libz.so.1 => /lib/libz.so.1
  // (0x...)". A line without an arrow, like the one for the vdso, does not match.
  std::regex const loaded(R"(^\s*(\S+) => (/\S+) )");
  std::vector<std::string> const ldd = lines(commandOutput("ldd " + quoted(STONEWICK_BOOTSTRAP_PATH)));
  ASSERT_FALSE(ldd.empty()) << "ldd " STONEWICK_BOOTSTRAP_PATH " printed nothing";
  std::map<std::string, std::string> libraries;  // loaded soname -> file name of its real file
  for (auto const& line : ldd) {
    std::smatch match;
    if (!std::regex_search(line, match, loaded) || std::regex_match(match[1].str(), runtime)) continue;
    // Resolves symbolic links, since a soname is often a link, such as libz.so.1 to
    // libz.so.1.2.13. The lookup goes by file name alone, so ldd and dpkg may spell the folder
    // differently.
    libraries.emplace(match[1].str(), std::filesystem::canonical(match[2].str()).filename().string());
  }
  std::set<std::string> files;
  for (auto const& [soname, file] : libraries) files.insert(file);
  std::map<std::string, std::string> const holders = packagesOf(files);
  std::set<std::string> packages;
  for (auto const& [file, package] : holders) packages.insert(package);
  for (auto const& [package, name] : creditedPackages) packages.insert(package);
  std::map<std::string, std::string> const sources = sourcePackages(packages);
  std::map<std::string, std::string> creditedSources;  // source package -> credited name
  // The table may name another binary package than the one loaded, for example a development
  // package, as long as both lead to the same source package. A package missing from the query's
  // answer stands for itself.
  for (auto const& [package, name] : creditedPackages) {
    auto const source = sources.find(package);
    creditedSources.emplace(source == sources.end() ? package : source->second, name);
  }

  // Counts the libraries that went through the whole chain from soname to file, package, source
  // and credited name. Without a minimum, ldd output in which nothing matched would pass with the
  // loop never entered.
  int checked = 0;
  for (auto const& [soname, file] : libraries) {
    SCOPED_TRACE(soname);
    auto const holder = holders.find(file);
    ASSERT_NE(holder, holders.end()) << "no package holds " << file;
    auto const source = sources.find(holder->second);
    ASSERT_NE(source, sources.end()) << holder->second;
    auto const credited = creditedSources.find(source->second);
    ASSERT_NE(credited, creditedSources.end()) << holder->second << " is loaded and not credited";
    EXPECT_TRUE(names.contains(credited->second)) << credited->second << " is missing from the credits";
    ++checked;
  }
  // libcurl, jsoncpp and libsodium at least.
  EXPECT_GE(checked, 3);
}

}  // namespace
