#include "trovel/release_manifest_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reflection/json.h"
#include "trovel/manifests.h"

namespace trovel {
namespace {

// The whole-document reader, without the entry-by-entry one in front of it.
std::optional<ReleaseManifest> readWhole(std::string const& text) {
  reflection::json::ParseRootContext context("ProductManifest.json");
  Json::Value value = reflection::json::valueFromString(text, context);
  ReleaseManifest manifest;
  reflection::json::deserialize(manifest, value, context);
  if (context.hasErrors()) return std::nullopt;
  return manifest;
}

std::string const kRaw = R"({"sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 0, "url": "http://h/e"})";

struct Document {
  char const* name;
  std::string text;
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
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace trovel
