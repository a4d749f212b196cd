// Publishing checks that protect players: what a component's release must hold, names that
// are likely mistakes, repairs of a damaged store on re-publishing, and no compression or
// storing work where none is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/publish/publish_fixture.h"
#include "tools/publish/publisher.h"
#include "tools/publish/service_layout.h"
#include "tools/publish/verifier.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace publish_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// A case can give just a fragment of a message, because each line is searched for it as a
// substring. An empty part would be found in every line, so callers with an optional message test
// it for emptiness first.
bool contains(std::vector<std::string> const& lines, std::string const& part) {
  for (std::string const& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// A case's name as a test name: letters and digits, everything else "_".
std::string testName(std::string const& name) {
  // Test names have to stay distinct after this mapping, since GoogleTest needs unique names
  // within a suite. "a core release without the library, forced" ends in "library__forced": the
  // comma and the space each become an underscore. The cast matters because std::isalnum is
  // undefined for negative char values.
  std::string text;
  for (char c : name) text += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return text;
}

// Missing parent folders are made first, so callers can name a deep path in an empty folder. The
// mode is set by chmod after writing, which makes it exactly 0755 whatever the process umask is.
void writeExecutable(std::string const& file, std::string const& text) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  writeFile(file, text);
  ::chmod(file.c_str(), 0755);
}

// Both paths start with a slash because they are appended straight to the source folder. The
// expected messages below name the same files without it.
std::string const kBootstrap = "/Contents/MacOS/launcher-bootstrap";
std::string const kUpdater = "/Contents/Stonewick Updater.app/Contents/MacOS/nativeUpdater";

// One release attempt and its expected outcome. setUp starts from the sample folder and from
// options that already name the component, and may change either.
struct ComponentCase {
  char const* name;
  char const* component;
  std::function<void(PublishTest&, publish::ReleaseOptions&)> setUp;
  bool published;
  char const* message;  // in the error when refused, in a warning when published; "" for none
};

// The sample folder holds none of the required files, so each row adds just what its case is
// about. The forced row shows that force turns the refusal into a warning with the same text. The
// unknown component is published too, with only a warning, as there is no list of required files
// to hold it to.
ComponentCase const kComponentCases[] = {
    {"a core release without the library", "launcher-core-v2", [](PublishTest&, auto&) {}, false,
     "it has no liblauncher.so (the launcher core library, a file)"},
    {"a core release with the library", "launcher-core-v2",
     [](PublishTest& t, auto&) { writeFile(t.source + "/liblauncher.so", "core"); }, true, ""},
    {"the library only deeper down", "launcher-core-v2",
     [](PublishTest& t, auto&) { writeFile(t.source + "/lib/liblauncher.so", "core"); }, false,
     "it has no liblauncher.so"},
    {"a core release without the library, forced", "launcher-core-v2", [](PublishTest&, auto& o) { o.force = true; },
     true, "it has no liblauncher.so"},
    {"a macOS core release without its bundle", "launcher-core-v2",
     [](PublishTest&, auto& o) {
       // The manifest's file name selects the platform: with mac-os.json the same component is
       // expected to need launcher.bundle, a folder, in place of liblauncher.so.
       o.manifestUrl = "https://updates.example.test/v1/products/launcher/0123abcd/mac-os.json";
     },
     false, "it has no launcher.bundle (the launcher core bundle, a folder)"},
    {"a macOS core release with its bundle", "launcher-core-v2",
     [](PublishTest& t, auto& o) {
       o.manifestUrl = "https://updates.example.test/v1/products/launcher/0123abcd/mac-os.json";
       std::filesystem::create_directories(t.source + "/launcher.bundle/Contents");
       writeFile(t.source + "/launcher.bundle/Contents/Info.plist", "plist");
     },
     true, ""},
    {"a bundle without the updater", "launcher-bootstrap",
     [](PublishTest& t, auto&) { writeExecutable(t.source + kBootstrap, "bootstrap"); }, false,
     "it has no Contents/Stonewick Updater.app/Contents/MacOS/nativeUpdater (the updater, an executable file)"},
    {"a bundle whose bootstrap is not executable", "launcher-bootstrap",
     [](PublishTest& t, auto&) {
       // The updater is complete here, so the bootstrap's mode is the only reason left for a
       // refusal.
       writeExecutable(t.source + kUpdater, "updater");
       // Written as an executable and then set to 0644, which clears all three execute bits. The
       // file is present with its contents, yet the expected message still reads "it has no",
       // because a file that cannot be executed does not count.
       writeExecutable(t.source + kBootstrap, "bootstrap");
       ::chmod((t.source + kBootstrap).c_str(), 0644);
     },
     false, "it has no Contents/MacOS/launcher-bootstrap (the bootstrap, an executable file)"},
    {"a complete bundle", "launcher-bootstrap",
     [](PublishTest& t, auto&) {
       writeExecutable(t.source + kUpdater, "updater");
       writeExecutable(t.source + kBootstrap, "bootstrap");
     },
     true, ""},
    {"an unknown component", "launcher-cor-v2", [](PublishTest&, auto&) {}, true,
     "\"launcher-cor-v2\" is not a component the bootstrap installs"},
};

// PublishTest supplies the folders, file system and default options, WithParamInterface the row.
// GoogleTest builds a new fixture object for each row, so no row sees another's options.
class ComponentChecks : public PublishTest, public ::testing::WithParamInterface<ComponentCase> {};

TEST_P(ComponentChecks, RefuseAReleasePlayersCannotStartFrom) {
  ComponentCase const& row = GetParam();
  publish::ReleaseOptions release = options(source, "1");
  release.component = row.component;
  // Runs after the component is set and before publishing, so that a row's changes to the options
  // have the last word.
  row.setUp(*this, release);
  publish::ReleaseSummary summary;
  std::string error;
  // Calls the library function directly, since a refusal is an expected result here and its text
  // in error has to be examined.
  bool const published = publish::publishRelease(fs, release, quiet, summary, error);
  ASSERT_EQ(published, row.published) << error;
  // Derived from the URL of this release, not from the fixture's default, because the macOS rows
  // replace it. The empty channel stands for the default one.
  std::optional<std::string> const manifest = publish::productManifestPath(release.manifestUrl, "");
  ASSERT_TRUE(manifest);
  // Checked in both directions: a published release has its product manifest, and a refused one
  // must not leave a manifest behind.
  EXPECT_EQ(std::filesystem::exists(service + "/" + *manifest), row.published);
  if (!row.published) {
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    // A refusal also has to tell the publisher which option overrides it.
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(service + "/objects")) << "refused before anything is stored";
  } else if (*row.message) {
    EXPECT_TRUE(contains(summary.warnings, row.message)) << ::testing::PrintToString(summary.warnings);
  } else {
    // With no message expected, the list must be empty altogether, so an unrelated new warning
    // fails the row as well.
    EXPECT_TRUE(summary.warnings.empty()) << ::testing::PrintToString(summary.warnings);
  }
}

// The row's name becomes the last part of the test's name, for example
// Cases/ComponentChecks.RefuseAReleasePlayersCannotStartFrom/a_complete_bundle, so a single row
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ComponentChecks, ::testing::ValuesIn(kComponentCases),
                         [](auto const& info) { return testName(info.param.name); });

// Each row publishes version 1 to one channel and version 2 to another in the same service, then
// looks at the warnings of the second publish. "beta" then "Beta" warns; "beta" then "betas" does
// not, because the names differ in more than case.
TEST_F(PublishTest, WarnsAboutAChannelThatDiffersOnlyInCase) {
  struct Case {
    char const* existing;  // "" for the default channel
    char const* channel;
    bool warned;
  } const cases[] = {
      {"beta", "Beta", true}, {"beta", "beta", false}, {"beta", "betas", false},
      {"", "Release", true},  {"", "release", false},
  };
  for (Case const& row : cases) {
    // A new service folder for each row. In a shared one the "beta" channel of the first row would
    // still exist and could cause warnings in later rows.
    testing_support::TempDir other;
    publish::ReleaseOptions first = options(source, "1");
    first.service = other.path();
    first.channel = row.existing;
    // This calls the fixture's method, while publish:: names the namespace. The two can share a
    // name because lookup before :: ignores functions.
    publish(first);
    publish::ReleaseOptions second = first;
    second.channel = row.channel;
    second.version = "2";
    publish::ReleaseSummary const summary = publish(second);
    // The default channel has an empty name in the options but is called "release" in the warning.
    // So after a publish to "", "Release" warns about "release", while "release" is that very
    // channel and gives no warning.
    std::string const existing = *row.existing ? row.existing : "release";
    EXPECT_EQ(contains(summary.warnings, "differs only in case from the channel \"" + existing + "\""), row.warned)
        << row.existing << " then " << row.channel << ": " << ::testing::PrintToString(summary.warnings);
  }
}

// Records the steps of a publish and the bytes each one announced.
class StepRecorder : public publish::Progress {
 public:
  // The item count is ignored; the name and byte total are kept in the order the steps begin.
  // Steps of several publishes would pile up in one recorder, so use a new one for each publish
  // that is examined.
  void begin(std::string const& step, std::size_t, std::uint64_t bytes) override { steps.emplace_back(step, bytes); }
  void advance(std::uint64_t) override {}
  void itemDone() override {}
  void end() override {}
  std::vector<std::pair<std::string, std::uint64_t>> steps;
};

// The raw and LZMA blob paths (below the service folder) of the file `key` in the newest release.
std::pair<std::string, std::string> blobsOf(std::string const& service, std::string const& manifestFile,
                                            std::string const& key) {
  // Follows the same chain as a reader of the service: the product manifest names the release
  // manifest by SHA-1, and that lists the downloads of each file. It takes the first component,
  // which is enough while the service holds only one.
  std::optional<trovel::ProductManifest> const product =
      trovel::product::fromTrovelManifestContents(readFile(manifestFile));
  // An ASSERT macro cannot be used here, because it returns without a value and this function
  // returns a pair. The failure is recorded and the empty pair is returned by hand.
  EXPECT_TRUE(product);
  if (!product) return {};
  std::string const text =
      readFile(service + "/" + publish::blobPath(product->begin()->second.at(0).manifest.sha1).toUnixyPath());
  std::optional<trovel::ReleaseManifest> const files = trovel::readReleaseManifest(text);
  EXPECT_TRUE(files);
  if (!files) return {};
  auto const& downloads = files->files.at(key).downloads;
  auto const lzma = downloads.find("lzma");
  // The second path is empty for a file stored without an LZMA blob. Check it before appending it
  // to the service folder, or the result names the folder itself.
  return {publish::blobPath(downloads.at("raw").sha1).toUnixyPath(),
          lzma == downloads.end() ? std::string() : publish::blobPath(lzma->second.sha1).toUnixyPath()};
}

// Gives the path below the service folder, or an empty string when the product manifest cannot be
// read.
std::string releaseManifestBlob(std::string const& manifestFile) {
  std::optional<trovel::ProductManifest> const product =
      trovel::product::fromTrovelManifestContents(readFile(manifestFile));
  return product ? publish::blobPath(product->begin()->second.at(0).manifest.sha1).toUnixyPath() : std::string();
}

// Changes the contents but not the size, so a comparison of sizes alone would miss the damage. The
// ASSERT leaves only this function, not the calling test.
void flipFirstByte(std::string const& file) {
  std::string bytes = readFile(file);
  ASSERT_FALSE(bytes.empty()) << file;
  bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
  writeFile(file, bytes);
}

// The two counts overlap. A damaged blob that is written again counts as repaired and as added (1,
// 1), while a removed one has nothing to repair and counts only as added (0, 1).
struct RepairCase {
  char const* name;
  std::function<void(PublishTest&)> damage;
  std::size_t repaired;
  std::size_t added;
};

RepairCase const kRepairCases[] = {
    {"nothing damaged", [](PublishTest&) {}, 0, 0},
    {"a raw blob with a changed byte",
     [](PublishTest& t) { flipFirstByte(t.service + "/" + blobsOf(t.service, t.manifestFile(), "readme.txt").first); },
     1, 1},
    {"a raw blob cut short",
     [](PublishTest& t) {
       // Dropping the first byte makes the file one byte shorter, which covers damage that changes
       // the size as well as the contents.
       std::string const file = t.service + "/" + blobsOf(t.service, t.manifestFile(), "bin/start").first;
       writeFile(file, readFile(file).substr(1));
     },
     1, 1},
    {"an LZMA blob with a changed byte",
     [](PublishTest& t) {
       std::string const lzma = blobsOf(t.service, t.manifestFile(), "lib/core.data").second;
       // A missing LZMA blob ends this lambda before any damage is done. The assertion has by then
       // marked the test as failed.
       ASSERT_FALSE(lzma.empty());
       std::string const file = t.service + "/" + lzma;
       std::string bytes = readFile(file);
       // Flips one bit in the middle, so the size and the start of the file stay as they were and
       // only a check of the whole contents notices.
       bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
       writeFile(file, bytes);
     },
     1, 1},
    {"the release manifest with a changed byte",
     [](PublishTest& t) { flipFirstByte(t.service + "/" + releaseManifestBlob(t.manifestFile())); }, 1, 1},
    {"a raw blob removed",
     [](PublishTest& t) {
       std::filesystem::remove(t.service + "/" + blobsOf(t.service, t.manifestFile(), "readme.txt").first);
     },
     0, 1},
};

class Repair : public PublishTest, public ::testing::WithParamInterface<RepairCase> {};

// The second publish has the same version and contents, so it has no new release to add and
// whatever it writes is repair work.
TEST_P(Repair, PublishingTheSameFolderAgainRestoresTheStore) {
  RepairCase const& row = GetParam();
  publish(options(source, "1"));
  // Must be taken before the damage. It maps each file's path to its SHA-1, so the later
  // comparison catches changed, missing and extra files alike.
  std::map<std::string, std::string> const intact = snapshot(service);
  row.damage(*this);
  publish::ReleaseSummary const again = publish(options(source, "1"));
  // Holds for the damaged rows too: a release counts as already published even when some of its
  // blobs have to be restored.
  EXPECT_TRUE(again.alreadyPublished);
  EXPECT_EQ(again.blobsRepaired, row.repaired);
  EXPECT_EQ(again.blobsAdded, row.added);
  EXPECT_EQ(snapshot(service), intact);
  // A second opinion from the verifier, which works from the manifests and not from the snapshot.
  publish::VerifyReport const report = publish::verifyService(fs, service);
  EXPECT_TRUE(report.ok()) << ::testing::PrintToString(report.problems);
}

INSTANTIATE_TEST_SUITE_P(Cases, Repair, ::testing::ValuesIn(kRepairCases),
                         [](auto const& info) { return testName(info.param.name); });

// The bytes the storing step announces: each file's size once for checking or storing its raw
// blob, and once more for each file it compresses.
struct WorkCase {
  char const* name;
  publish::LzmaMode first;
  publish::LzmaMode again;
  char const* againVersion;
  // True when the second publish has to compress at least one file, which shows as extra bytes in
  // its storing step.
  bool compressesAgain;
};

// Each row publishes the same folder twice and records the second publish alone. Whether it
// compressed anything is read from the announced byte totals, not from the files stored.
TEST_F(PublishTest, CompressesOnlyWhatNoEarlierReleaseCompressed) {
  // The sample holds a file that LZMA makes smaller and random bytes that it does not.
  WorkCase const cases[] = {
      {"the same folder as the same version", publish::LzmaMode::Auto, publish::LzmaMode::Auto, "1", false},
      {"the same folder as a new version", publish::LzmaMode::Auto, publish::LzmaMode::Auto, "2", false},
      {"always after auto: the random bytes", publish::LzmaMode::Auto, publish::LzmaMode::Always, "2", true},
      {"auto after never", publish::LzmaMode::Never, publish::LzmaMode::Auto, "2", true},
  };
  for (WorkCase const& row : cases) {
    testing_support::TempDir other;
    publish::ReleaseOptions first = options(source, "1");
    first.service = other.path();
    first.lzma = row.first;
    publish(first);
    publish::ReleaseOptions again = first;
    again.lzma = row.again;
    again.version = row.againVersion;
    StepRecorder steps;
    publish::ReleaseSummary summary;
    std::string error;
    ASSERT_TRUE(publish::publishRelease(fs, again, steps, summary, error)) << row.name << ": " << error;
    // Guards the two indexes below: hashing comes first, storing second.
    ASSERT_EQ(steps.steps.size(), 2u) << row.name;
    std::uint64_t const hashed = steps.steps[0].second;
    std::uint64_t const stored = steps.steps[1].second;
    // The two files of equal contents are stored once.
    std::uint64_t const distinct = hashed - readFile(source + "/lib/plugins/copy.txt").size();
    // Suppose hashing announces 1000 bytes and the duplicate file has 30. Storing then announces
    // exactly 970 when nothing is compressed, and more as soon as one file is, since that file's
    // size is counted again.
    if (row.compressesAgain)
      EXPECT_GT(stored, distinct) << row.name;
    else
      EXPECT_EQ(stored, distinct) << row.name;
  }
}

// The conflict has to be found from the hashes alone. Storing first would leave blobs in the
// service that no release refers to.
TEST_F(PublishTest, ASameVersionConflictIsFoundBeforeStoring) {
  publish(options(source, "1"));
  // Changes a file's contents while the version stays "1", which is what makes the second publish
  // a conflict and not a repeat.
  writeFile(source + "/lib/core.data", repetitiveText(400000) + "changed");
  StepRecorder steps;
  publish::ReleaseSummary summary;
  std::string error;
  EXPECT_FALSE(publish::publishRelease(fs, options(source, "1"), steps, summary, error));
  EXPECT_NE(error.find("already published with other contents"), std::string::npos) << error;
  ASSERT_EQ(steps.steps.size(), 1u) << "only hashing ran";
  EXPECT_EQ(steps.steps[0].first, "hashing");
  // Blobs are stored under the SHA-1 of their contents, so the place the changed file would have
  // gone to can be worked out without help from the publisher.
  std::string const changed = trovel::SHA1::from_string(readFile(source + "/lib/core.data"));
  EXPECT_FALSE(std::filesystem::exists(service + "/" + publish::blobPath(changed).toUnixyPath()));
}

}  // namespace
}  // namespace publish_test
