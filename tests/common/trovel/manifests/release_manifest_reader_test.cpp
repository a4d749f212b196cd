/*
 * Holds the faster paths for release manifests to the answer of the plain whole-document reader.
 * Each text of the first table goes through the entry-by-entry reader, the whole reader and
 * readReleaseManifest, and the results are compared. The sorted reader is run over the same kind
 * of text cut into pieces of several sizes, with and without consuming them. The last test checks
 * the piecewise text container by itself.
 */
#include "trovel/release_manifest_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reflection/json.h"
#include "trovel/manifest_text.h"
#include "trovel/manifests.h"

namespace trovel {
namespace {

// The whole-document reader, without the entry-by-entry one in front of it.
std::optional<ReleaseManifest> readWhole(std::string const& text) {
  // Parsing and binding record their errors in this one context, so it is checked once, after
  // both. A single error discards the manifest, even if part of it was filled in.
  reflection::json::ParseRootContext context("ProductManifest.json");
  Json::Value value = reflection::json::valueFromString(text, context);
  ReleaseManifest manifest;
  reflection::json::deserialize(manifest, value, context);
  if (context.hasErrors()) return std::nullopt;
  return manifest;
}

std::string const kRaw = R"({"sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 0, "url": "http://h/e"})";

// The unnamed namespace keeps this type apart from the enum of the same name in
// manifests_test.cpp.
struct Document {
  char const* name;
  std::string text;
  // False does not mean that the text is bad: an escaped key is valid JSON and is still deferred.
  bool byEntry;  // read by the entry-by-entry reader; otherwise it defers to the whole reader
};

class ReleaseManifestReaderTest : public testing::TestWithParam<Document> {
 protected:
  void SetUp() override { init(); }
};

// Whatever it reads equals the whole reading; what it defers, readReleaseManifest still reads
// (or rejects) as the whole reader does.
TEST_P(ReleaseManifestReaderTest, ReadsAsTheWholeDocumentReaderOrDefersToIt) {
  Document const& document = GetParam();
  std::optional<ReleaseManifest> const byEntry = readReleaseManifestByEntry(document.text);
  std::optional<ReleaseManifest> const whole = readWhole(document.text);
  EXPECT_EQ(byEntry.has_value(), document.byEntry) << document.name;
  if (byEntry) {
    ASSERT_TRUE(whole.has_value()) << document.name;
    EXPECT_EQ(*byEntry, *whole) << document.name;
  }
  // Two empty optionals compare equal, so for a rejected text this demands that
  // readReleaseManifest rejects it as well.
  EXPECT_EQ(readReleaseManifest(document.text), whole) << document.name;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ReleaseManifestReaderTest,
    testing::Values(
        Document{"empty files", R"({"files": {}})", true}, Document{"spaced", " \n{ \"files\" :\t{ } }\r\n", true},
        Document{"entries out of order",
                 R"({"files": {"b/x": {"type": "file", "downloads": {"raw": )" + kRaw +
                     R"(}}, "a": {"type": "directory"}, "l": {"type": "link", "target": "a/{x}\"y"}}})",
                 true},
        Document{"nested braces inside strings", R"({"files": {"d": {"type": "link", "target": "}]{["}}})", true},
        Document{"escaped key", R"({"files": {"a\u0041": {"type": "directory"}}})", false},
        Document{"repeated key", R"({"files": {"a": {"type": "directory"}, "a": {"type": "file"}}})", false},
        Document{"comment", R"({"files": {"a": {"type": "directory" /* x */}}})", false},
        Document{"trailing comma", R"({"files": {"a": {"type": "directory"},}})", false},
        Document{"text after the root", R"({"files": {}} x)", false},
        Document{"unknown top-level key", R"({"files": {}, "extra": 1})", false},
        Document{"files not an object", R"({"files": []})", false},
        Document{"entry not an object", R"({"files": {"a": 1}})", false},
        Document{"wrong field type", R"({"files": {"a": {"type": "directory", "executable": "yes"}}})", false},
        Document{"unknown entry type", R"({"files": {"a": {"type": "pipe"}}})", false},
        Document{"syntax error", R"({"files": {"a": {"type": "directory"})", false},
        Document{"not an object", "[]", false}),
    [](testing::TestParamInfo<Document> const& info) {
      // gtest allows only letters, digits and underscores in these names, so "files not an object"
      // becomes files_not_an_object. Row names must still differ after the replacement.
      std::string name = info.param.name;
      for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

struct SortedCase {
  char const* name;
  std::string text;
  bool read;                      // the answer
  // Also lists what was visited before the reader gave up: for "b" then "a" that is b alone. A
  // caller must therefore drop what it gathered when the answer is false.
  std::vector<std::string> keys;  // visited, in order
};

// Keys in strictly ascending byte order are read in pieces of any size, visiting each entry as
// the whole reader binds it; any other text gives up. Without consuming, the text is left as it
// was; consuming a text that reads empties every piece.
TEST(SortedReleaseManifestEntries, VisitsEntriesInOrderOrGivesUp) {
  init();
  std::vector<SortedCase> const rows = {
      {"empty files", R"({"files": {}})", true, {}},
      {"sorted",
       R"({"files": {"a": {"type": "directory"}, "a/b": {"type": "link", "target": "}\""}, "b": {}}})",
       true,
       {"a", "a/b", "b"}},
      {"byte order, not case order", R"({"files": {"B": {}, "a": {}, "Ã©": {}}})", true, {"B", "a", "Ã©"}},
      {"out of order", R"({"files": {"b": {}, "a": {}}})", false, {"b"}},
      {"repeated key", R"({"files": {"a": {}, "a": {}}})", false, {"a"}},
      {"entry that does not bind", R"({"files": {"a": {}, "b": {"type": 7}}})", false, {"a"}},
      {"syntax error at the end", R"({"files": {"a": {}})", false, {"a"}},
  };
  for (SortedCase const& row : rows) {
    std::optional<ReleaseManifest> const whole = readWhole(row.text);
    // Size 1 splits every token across pieces, while the full length puts the text in a single
    // piece.
    for (std::size_t const pieceBytes : {std::size_t{1}, std::size_t{2}, std::size_t{5}, row.text.size()}) {
      for (bool const consume : {false, true}) {
        // Built anew for each combination, since a consuming read empties it.
        manifest_text text(row.text, pieceBytes);
        std::vector<std::string> keys;
        bool const read =
            readSortedReleaseManifestEntries(text, consume, [&](std::string const& key, SourceEntry& entry) {
              keys.push_back(key);
              // Rows that the whole reader rejects have no entry to compare with, so there only
              // the keys are checked.
              if (whole) EXPECT_EQ(entry, whole->files.at(key)) << row.name << " " << key;
              return true;
            });
        std::string const where = std::string(row.name) + ", pieces of " + std::to_string(pieceBytes);
        EXPECT_EQ(read, row.read) << where;
        EXPECT_EQ(keys, row.keys) << where;
        // After a consuming read that gives up, the state of the text is left open and not
        // checked.
        if (consume && read) {
          for (std::string const& piece : text.pieces()) EXPECT_TRUE(piece.empty()) << where;
        } else if (!consume) {
          // Holds after a failed read too, so the text can still be given to another reader.
          EXPECT_EQ(text.takeWhole(), row.text) << where;
        }
      }
    }
  }
}

TEST(SortedReleaseManifestEntries, AVisitorAnsweringFalseStopsTheReading) {
  init();
  manifest_text text(R"({"files": {"a": {}, "b": {}, "c": {}}})", 4);
  std::vector<std::string> keys;
  // The answer is false although the document is well formed, so false can mean a stop by the
  // visitor as well as a text that was given up. The key b is recorded before the visitor
  // declines, and c is not visited.
  EXPECT_FALSE(readSortedReleaseManifestEntries(text, false, [&](std::string const& key, SourceEntry&) {
    keys.push_back(key);
    return key != "b";
  }));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

// However the bytes are appended, the pieces hold them in order, none longer than its bound.
TEST(ManifestText, PiecesHoldTheAppendedBytesInOrder) {
  std::string const bytes = "0123456789abcdefghij";
  for (std::size_t const step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
    manifest_text text(std::string_view(), 4);
    // The last step may reach past the end; substr cuts it short, so with step 7 the third append
    // brings 6 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += step) text.append(std::string_view(bytes).substr(at, step));
    EXPECT_EQ(text.size(), bytes.size()) << step;
    // Twenty bytes at 4 a piece make 5, whatever the step. With step 3 this holds only if an
    // append first fills up the last piece: "012" and "345" become "0123" and "45".
    EXPECT_EQ(text.pieces().size(), 5u) << step;
    for (std::string const& piece : text.pieces()) EXPECT_LE(piece.size(), 4u) << step;
    // Has to follow the checks on the pieces, because it empties the text.
    EXPECT_EQ(text.takeWhole(), bytes) << step;
    EXPECT_TRUE(text.empty()) << step;
    EXPECT_TRUE(text.pieces().empty()) << step;
  }
}

}  // namespace
}  // namespace trovel
