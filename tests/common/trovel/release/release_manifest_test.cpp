/*
 * Reads small JSON manifests into releases and checks both the release and what was logged on the
 * way. One table states the expected result for each manifest and is run twice, with the text
 * whole and in pieces. A second table states no results: each of its texts is cut at every
 * position and must read exactly as it does whole. Reading from a file is checked against reading
 * the same text, together with the error codes for paths that give no usable text. Each test calls
 * init() before its first manifest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "fixtures/trovel/release_text.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "trovel/manifest_text.h"
#include "trovel/manifests.h"
#include "trovel/release.h"

namespace trovel {
namespace {

using orvane::filesystem::path;
using testing_support::CapturedLog;
using trovel_testing::directoriesOf;
using trovel_testing::filesOf;
using trovel_testing::sorted;
using trovel_testing::sourcesOf;
using trovel_testing::symlinksOf;

// "@A", "@B", "@C" in a table text stand for SHA-1s of 40 'a', 'b' or 'c' digits.
std::string expand(std::string text) {
  // Both the manifests and the expected lines go through here, so a row can name a SHA-1 in two
  // characters and still be checked against full digests.
  for (char const letter : {'A', 'B', 'C'}) {
    std::string const marker = std::string("@") + letter;
    // Turns the letter into its lowercase form: 'B' - 'A' + 'a' is 'b', so "@B" becomes forty
    // times 'b'.
    std::string const sha1(40, static_cast<char>(letter - 'A' + 'a'));
    // The search goes on behind the inserted digits, at + 40, so it does not scan them again.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + sha1.size())) {
      text.replace(at, marker.size(), sha1);
    }
  }
  return text;
}

std::vector<std::string> expand(std::vector<std::string> lines) {
  for (std::string& line : lines) line = expand(line);
  return lines;
}

// One manifest and all that reading it must give. The lists hold lines of text, so a mismatch can
// be read in the test output.
struct ManifestCase {
  char const* name;
  // Each test wraps this in {"files": {...}} before reading it.
  std::string files;  // the members of "files"
  // False as soon as an entry had to be refused, yet the good entries are still in the release: in
  // OnlyLzmaDownloadIsRejected x is refused and y is kept. A warning alone does not make it false:
  // an lzma download without a URL is ignored, and the file stays valid through its raw download.
  bool valid;
  // Includes folders that no entry names: "a/b/c.txt" brings "a" and "a/b". The root "." is
  // expected in the rows with a valid release only; an invalid one has just the folders gathered
  // from its entries.
  std::vector<std::string> directories;
  // SHA-1 and size are those of the raw download, since that is the file as installed. This is why
  // a file with only an lzma download is refused.
  std::vector<std::string> fileLines;  // "path sha1 x|- size"
  // Targets are kept as written, even one that leads out of the folder: "l -> /etc" stays in the
  // release, which is then marked invalid with a warning.
  std::vector<std::string> symlinks;   // "path -> target"
  // Grouped under the SHA-1 of the raw file, also for an lzma download whose own SHA-1 differs.
  // There is one source per size: raw and lzma of 50 bytes each leave only Lzma, while lzma of 40
  // and raw of 100 both stay, in that order. Two files with the same contents share a single
  // source, and the URL of the first one is kept.
  std::vector<std::string> sources;    // "sha1: Compression url size", smallest first
  // Entries are worked through in the order of their keys, not as written. In
  // PathsLeavingTheFolderAreRejected the empty key is written fourth but warned about first,
  // followed by "../x", "/abs/x" and "a/../../x".
  std::vector<std::string> warnings;   // in the order logged
};

void PrintTo(ManifestCase const& row, std::ostream* out) { *out << row.name; }

class ReleaseFromManifestTest : public testing::TestWithParam<ManifestCase> {
 protected:
  void SetUp() override { init(); }
};

// Paths and links are compared without regard to order, by sorting the expected lines. Sources and
// warnings are compared as they stand, because their order is part of what the reader promises.
TEST_P(ReleaseFromManifestTest, BuildsTheDescribedReleaseAndWarnsAboutEveryBadEntry) {
  ManifestCase const& row = GetParam();
  CapturedLog log;
  release const built = release::fromTrovelManifestContents(expand(R"({"files": {)" + row.files + "}}"));
  EXPECT_EQ(built.valid, row.valid);
  EXPECT_EQ(directoriesOf(built), sorted(row.directories));
  EXPECT_EQ(filesOf(built), sorted(expand(row.fileLines)));
  EXPECT_EQ(symlinksOf(built), sorted(row.symlinks));
  EXPECT_EQ(sourcesOf(built), expand(row.sources));
  EXPECT_EQ(log.messages("Warning"), row.warnings);
  // A bad entry is a matter for warnings. Error messages are left to texts that cannot be read at
  // all, as a later test shows.
  EXPECT_TRUE(log.messages("Error").empty());
}

// The text as it arrives from a download, in pieces of every few sizes: the same release, the
// same warnings, whether the pieces are read as they come (keys in order) or put together first.
TEST_P(ReleaseFromManifestTest, TheTextInPiecesGivesTheSameReleaseAndWarnings) {
  ManifestCase const& row = GetParam();
  std::string const text = expand(R"({"files": {)" + row.files + "}}");
  // Pieces of 1 byte split every word of the text, and pieces of text.size() bytes give the whole
  // text as one piece. The wrapper around the files keeps that last size above zero.
  for (std::size_t const pieceBytes : {std::size_t{1}, std::size_t{3}, std::size_t{64}, text.size()}) {
    // A new log for each size, so warnings do not add up from one round to the next.
    CapturedLog log;
    release const built = release::fromTrovelManifestText(manifest_text(text, pieceBytes));
    EXPECT_EQ(built.valid, row.valid) << pieceBytes;
    EXPECT_EQ(directoriesOf(built), sorted(row.directories)) << pieceBytes;
    EXPECT_EQ(filesOf(built), sorted(expand(row.fileLines))) << pieceBytes;
    EXPECT_EQ(symlinksOf(built), sorted(row.symlinks)) << pieceBytes;
    EXPECT_EQ(sourcesOf(built), expand(row.sources)) << pieceBytes;
    EXPECT_EQ(log.messages("Warning"), row.warnings) << pieceBytes;
    EXPECT_TRUE(log.messages("Error").empty()) << pieceBytes;
  }
}

// Keys are compared as paths: "./a/b", "a//b" and "a/b" are the same one, the first in key order
// takes it, and each of the others is warned about. A refused file holds on to its path too, so
// "f" is turned away after "./f" was skipped. Type and download names are read without regard to
// case: "LINK" is a link and "LZMA" is lzma, while "zip" gives an Unknown source. One bad SHA-1
// refuses the whole file, even if its raw download is fine, and it is checked before a missing URL
// is.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ReleaseFromManifestTest,
    testing::Values(
        ManifestCase{"SingleNestedFile",
                     R"("a/b/c.txt": {"downloads": {"raw": {"sha1": "@A", "size": 3, "url": "u1"}}})",
                     true,
                     {".", "a", "a/b"},
                     {"a/b/c.txt @A - 3"},
                     {},
                     {"@A: Raw u1 3"},
                     {}},
        ManifestCase{"ExecutableFlagIsKept",
                     R"("bin/tool": {"executable": true, "downloads": {"raw": {"sha1": "@A", "size": 9, "url": "u"}}})",
                     true,
                     {".", "bin"},
                     {"bin/tool @A x 9"},
                     {},
                     {"@A: Raw u 9"},
                     {}},
        ManifestCase{"OnlyLzmaDownloadIsRejected",
                     R"("x": {"downloads": {"lzma": {"sha1": "@A", "size": 3, "url": "ul"}}},
                        "y": {"downloads": {"raw": {"sha1": "@B", "size": 4, "url": "ur"}}})",
                     false,
                     {},
                     {"y @B - 4"},
                     {},
                     {"@B: Raw ur 4"},
                     {"File /.../x has no raw download entry.\n"}},
        ManifestCase{"SmallerLzmaComesFirst",
                     R"("f": {"downloads": {"raw": {"sha1": "@A", "size": 100, "url": "ur"},
                                            "lzma": {"sha1": "@B", "size": 40, "url": "ul"}}})",
                     true,
                     {"."},
                     {"f @A - 100"},
                     {},
                     {"@A: Lzma ul 40", "@A: Raw ur 100"},
                     {}},
        ManifestCase{"SameSizeKeepsOnlyLzmaWhichSortsFirst",
                     R"("f": {"downloads": {"raw": {"sha1": "@A", "size": 50, "url": "ur"},
                                            "lzma": {"sha1": "@B", "size": 50, "url": "ul"}}})",
                     true,
                     {"."},
                     {"f @A - 50"},
                     {},
                     {"@A: Lzma ul 50"},
                     {}},
        ManifestCase{"OtherDownloadNamesAreUnknownCompression",
                     R"("f": {"downloads": {"raw": {"sha1": "@A", "size": 30, "url": "ur"},
                                            "zip": {"sha1": "@C", "size": 20, "url": "uz"},
                                            "LZMA": {"sha1": "@B", "size": 25, "url": "uL"}}})",
                     true,
                     {"."},
                     {"f @A - 30"},
                     {},
                     {"@A: Unknown uz 20", "@A: Lzma uL 25", "@A: Raw ur 30"},
                     {}},
        ManifestCase{"DownloadWithoutUrlIsIgnored",
                     R"("f": {"downloads": {"raw": {"sha1": "@A", "size": 30, "url": "ur"},
                                            "lzma": {"sha1": "@B", "size": 20, "url": ""}}})",
                     true,
                     {"."},
                     {"f @A - 30"},
                     {},
                     {"@A: Raw ur 30"},
                     {"ignoring lzma source of /.../f without an URL..."}},
        ManifestCase{"FileWithoutAnyUrlIsRejected",
                     R"("f": {"downloads": {"raw": {"sha1": "@A", "size": 30}}})",
                     false,
                     {},
                     {},
                     {},
                     {},
                     {"ignoring raw source of /.../f without an URL...", "file /.../f, has no downloads..."}},
        ManifestCase{"LinksNeedATarget",
                     R"("l": {"type": "link"}, "m": {"type": "Link", "target": ""},
                        "n": {"type": "LINK", "target": "lib/n.so"})",
                     false,
                     {},
                     {},
                     {"n -> lib/n.so"},
                     {},
                     {"symlink /.../l target is empty...", "symlink /.../m target is empty..."}},
        ManifestCase{"DirectoriesAndLinksBringTheirAncestors",
                     R"("d/e": {"type": "directory"}, "lib/current": {"type": "link", "target": "../v2/lib"})",
                     true,
                     {".", "d", "d/e", "lib"},
                     {},
                     {"lib/current -> ../v2/lib"},
                     {},
                     {}},
        ManifestCase{
            "TheFolderItselfMayBeListedAsDirectory",
            R"(".": {"type": "directory"}, "f": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"}}})",
            true,
            {"."},
            {"f @A - 1"},
            {},
            {"@A: Raw u 1"},
            {}},
        ManifestCase{"KeysReadingAsTheSamePathAreRejected",
                     R"("./a/b": {"type": "directory"}, "a//b": {"type": "directory"}, "a/b": {"type": "directory"})",
                     false,
                     {"a", "a/b"},
                     {},
                     {},
                     {},
                     {"we already have this path... /.../b", "we already have this path... /.../b"}},
        ManifestCase{"APathTakenByASkippedFileOrAFileIsNotTakenAgain",
                     R"("./f": {"downloads": {"lzma": {"sha1": "@A", "size": 1, "url": "u"}}},
                        "./g": {"downloads": {"raw": {"sha1": "@B", "size": 2, "url": "v"}}},
                        "f": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"}}},
                        "g": {"type": "link", "target": "x"})",
                     false,
                     {},
                     {"g @B - 2"},
                     {},
                     {"@B: Raw v 2"},
                     {"File /.../f has no raw download entry.\n", "we already have this path... /.../f",
                      "we already have this path... /.../g"}},
        ManifestCase{"SharedContentKeepsOneSourcePerSizeAndKind",
                     R"("f1": {"downloads": {"raw": {"sha1": "@A", "size": 5, "url": "u1"}}},
                        "f2": {"downloads": {"raw": {"sha1": "@A", "size": 5, "url": "u2"}}})",
                     true,
                     {"."},
                     {"f1 @A - 5", "f2 @A - 5"},
                     {},
                     {"@A: Raw u1 5"},
                     {}},
        ManifestCase{"PathsLeavingTheFolderAreRejected",
                     R"("../x": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"}}},
                        "a/../../x": {"type": "directory"},
                        "/abs/x": {"type": "link", "target": "y"},
                        "": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"}}},
                        "ok": {"downloads": {"raw": {"sha1": "@B", "size": 2, "url": "u"}}})",
                     false,
                     {},
                     {"ok @B - 2"},
                     {},
                     {"@B: Raw u 2"},
                     {"entry \"\" does not lie inside the installed folder, skipping...",
                      "entry \"../x\" does not lie inside the installed folder, skipping...",
                      "entry \"/abs/x\" does not lie inside the installed folder, skipping...",
                      "entry \"a/../../x\" does not lie inside the installed folder, skipping..."}},
        ManifestCase{"Sha1sThatAreNoDigestsAreRejected",
                     R"("a": {"downloads": {"raw": {"sha1": "../../x", "size": 1, "url": "u"}}},
                        "b": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"},
                                            "lzma": {"sha1": "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", "size": 1, "url": "u"}}},
                        "c": {"downloads": {"raw": {"sha1": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "size": 1, "url": "u"}}},
                        "d": {"downloads": {"raw": {"sha1": "@C", "size": 1, "url": "u"},
                                            "zip": {"sha1": "", "size": 1, "url": ""}}},
                        "ok": {"downloads": {"raw": {"sha1": "@B", "size": 2, "url": "u"}}})",
                     false,
                     {},
                     {"ok @B - 2"},
                     {},
                     {"@B: Raw u 2"},
                     {"file \"a\": the SHA-1 of its raw download is not 40 lowercase hexadecimal digits, skipping...",
                      "file \"b\": the SHA-1 of its lzma download is not 40 lowercase hexadecimal digits, skipping...",
                      "file \"c\": the SHA-1 of its raw download is not 40 lowercase hexadecimal digits, skipping...",
                      "file \"d\": the SHA-1 of its zip download is not 40 lowercase hexadecimal digits, skipping..."}},
        ManifestCase{"LinkThatIsAlsoADirectoryIsRejected",
                     R"("l": {"type": "link", "target": "/etc"},
                        "l/passwd": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"}}})",
                     false,
                     {"l"},
                     {"l/passwd @A - 1"},
                     {"l -> /etc"},
                     {"@A: Raw u 1"},
                     {"symlink \"l\" is also a directory of this release...",
                      "symlink \"l\" leads out of the installed folder..."}}),
    [](testing::TestParamInfo<ManifestCase> const& info) { return std::string(info.param.name); });

// An entry of unknown type makes the whole text unreadable, unlike the bad entries in the table
// above: nothing is kept, and there is one Error message in place of a warning.
TEST(ReleaseFromManifest, UnreadableTextGivesAnEmptyReleaseThatIsNotValid) {
  init();
  CapturedLog log;
  release const built = release::fromTrovelManifestContents(R"({"files": {"a": {"type": "fifo"}}})");
  // Equal to a default release, so no part of the text that was read before the failure is left in
  // it.
  EXPECT_EQ(built, release());
  EXPECT_FALSE(built.valid);
  EXPECT_EQ(log.messages("Error").size(), 1u);
}

TEST(ReleaseFromManifest, FilesAreReadWholeOrGiveAnEmptyReleaseWithTheError) {
  init();
  testing_support::TempDir dir;
  orvane::filesystem::posix_filesystem const fs;
  std::string const text =
      expand(R"({"files": {"bin/x": {"downloads": {"raw": {"sha1": "@A", "size": 1, "url": "u"}}}}})");
  testing_support::writeFile(dir / "release.json", text);

  // Set to an error beforehand, so the next check shows that a successful read clears it.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  release const read = release::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "release.json"), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(read.valid);
  EXPECT_EQ(read, release::fromTrovelManifestContents(text));

  release const missing = release::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "missing.json"), ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // Each failure below must leave a default release as well as its error code; the code from the
  // call before is replaced each time.
  EXPECT_EQ(missing, release());

  release const folder = release::fromTrovelManifestFile(fs, path::fromUnixyPath(dir.path()), ec);
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_EQ(folder, release());

  // Opening a pipe for reading normally blocks until somebody opens it for writing. Nobody does
  // here, so a reader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  release const pipe = release::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "pipe.json"), ec);
  EXPECT_EQ(ec, std::errc::invalid_argument) << "a pipe is never waited on";
  EXPECT_EQ(pipe, release());

  // Sparse: 100 GB without a byte on disk, and no buffer may be reserved for it.
  testing_support::writeFile(dir / "huge.json", "");
  // The shift is done in off_t because 100 << 30 does not fit into an int: the size is
  // 107374182400 bytes. Only the length of the file is set, so the reader has to refuse it by its
  // size, before reading it.
  ASSERT_EQ(::truncate((dir / "huge.json").c_str(), off_t{100} << 30), 0);
  release const huge = release::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "huge.json"), ec);
  EXPECT_EQ(ec, std::errc::file_too_large);
  EXPECT_EQ(huge, release());
}

// Holds no expected result: the text read in one go is the measure for the text read in two
// pieces.
struct PiecesCase {
  char const* name;
  std::string text;
};

// Lets a failing row show its name.
void PrintTo(PiecesCase const& row, std::ostream* out) { *out << row.name; }

class ReleaseFromManifestPiecesTest : public testing::TestWithParam<PiecesCase> {
 protected:
  void SetUp() override { init(); }

  // The release and every line logged while it is built, each without its prefix (which holds
  // the time).
  static std::pair<release, std::vector<std::string>> build(auto&& read) {
    // Has to exist before read() runs, since only lines logged during its lifetime are captured.
    CapturedLog log;
    release built = read();
    std::vector<std::string> lines = log.lines();
    // The 3 is the length of the mark ")] " that closes the prefix, so the line begins with the
    // message itself. With the times left in, two builds of one text would hardly ever log equal
    // lines.
    for (std::string& line : lines) line = line.substr(line.find(")] ") + 3);
    return {std::move(built), std::move(lines)};
  }
};

// Cut in two at every byte, a text reads as it does whole: the same release and the same log,
// the errors of a text the quick reader gives up on (with their location) included.
TEST_P(ReleaseFromManifestPiecesTest, EverySplitReadsAsTheWholeText) {
  PiecesCase const& row = GetParam();
  std::string const text = expand(row.text);
  // Read once, ahead of the loop, and used as the reference for each cut.
  auto const whole = build([&] { return release::fromTrovelManifestContents(text); });
  // Both ends are included, so a text of n bytes is read n + 1 times. At cut 0 the first part is
  // empty, and at cut n the second one is, so empty pieces are covered too.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    manifest_text pieces;
    pieces.append(std::string_view(text).substr(0, cut));
    // Added straight to the list of pieces, so the rest is an element of its own and the border
    // lies exactly at the cut.
    pieces.pieces().emplace_back(text.substr(cut));
    // The lambda holds the pieces by reference and hands them over when build() calls it. They are
    // used up by that call, which is why each cut makes new ones.
    auto const split = build([&] { return release::fromTrovelManifestText(std::move(pieces)); });
    EXPECT_EQ(split.first, whole.first) << "cut at " << cut;
    // Includes errors that name a place in the text: the place must be counted from the start of
    // the whole text, not from the start of a piece.
    EXPECT_EQ(split.second, whole.second) << "cut at " << cut;
    // The reader must take the text out of its argument and leave nothing behind, also when it
    // fails on the text.
    EXPECT_TRUE(pieces.empty()) << "cut at " << cut;
  }
}

// The texts are chosen for what a cut can spoil. SortedWithEveryKind has an escaped quote and
// braces inside its URLs, which must not be taken for the end of a string or an entry. In
// UnsortedWithARepeatedPath "x/" and "x" are one path, and "x" sorts first although it is written
// second, so the order of arrival must not decide. SyntaxErrorLate lacks its last two closing
// braces, so two good entries have gone by before the text turns out to be broken.
// CommentReadWhole puts a comment inside an entry.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReleaseFromManifestPiecesTest,
    testing::Values(
        PiecesCase{"SortedWithEveryKind",
                   R"( {"files" : {"a": {"type": "directory"},
                      "a/f": {"executable": true, "downloads": {"lzma": {"sha1": "@B", "size": 2, "url": "l\"{"},
                                                               "raw": {"sha1": "@A", "size": 9, "url": "r}"}}},
                      "a/l": {"type": "link", "target": "f"}, "b": {"type": "link", "target": "/x"}}} )"},
        PiecesCase{"UnsortedKeys", R"({"files": {"b": {"type": "directory"}, "a": {"type": "link", "target": "b"}}})"},
        PiecesCase{"UnsortedWithARepeatedPath",
                   R"({"files": {"x/": {"type": "directory"}, "x": {"type": "link", "target": "y"}}})"},
        PiecesCase{"CommentReadWhole", R"({"files": {"a": {"type": "directory" /* x */}}})"},
        PiecesCase{"SyntaxErrorLate", R"({"files": {"a": {"type": "directory"}, "b": {"type": "directory"})"},
        PiecesCase{"WrongFieldTypeInTheLastEntry",
                   R"({"files": {"a": {"type": "directory"}, "b": {"type": "directory", "executable": 1}}})"},
        PiecesCase{
            "BadEntriesWarnInKeyOrder",
            R"({"files": {"../up": {"type": "directory"}, "a": {"downloads": {}}, "a/": {"type": "directory"}}})"}),
    [](testing::TestParamInfo<PiecesCase> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trovel
