/*
 * Calls publishRelease() and rolloutRelease() directly on temporary folders and checks what they
 * leave on disk. The tests read a product manifest, follow it to a release manifest and from there
 * to the blobs, using the trovel library's own readers and hashes. One group checks these outputs,
 * another what a repeated publish adds, and the failure tests compare the product manifest with a
 * copy of its bytes taken beforehand. The rollout tests start from two published releases and
 * change who is offered them.
 */
#include "tools/publish/publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "filesystem/posix_filesystem.h"
#include "tools/publish/publish_fixture.h"
#include "tools/publish/service_layout.h"
#include "trovel/lzma_decoder.h"
#include "trovel/manifests.h"
#include "trovel/release.h"
#include "trovel/sha1.h"

namespace publish_test {
namespace {

namespace fs_ = orvane::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

// Prefix of each blob address in the manifests; blobFile() swaps it for the objects folder of a
// service on disk.
std::string const kBlobBase = std::string(kBaseUrl) + "objects/";

// On a read failure the test is marked as failed and an empty manifest is returned, so the
// optional is not dereferenced while empty. A caller's at("launcher-core") then throws, which ends
// that test.
trovel::ProductManifest readProduct(std::string const& file) {
  fs_::posix_filesystem fs;
  std::error_code ec;
  std::optional<trovel::ProductManifest> const product =
      trovel::product::fromTrovelManifestFile(fs, fs_::path::fromUnixyPath(file), ec);
  EXPECT_TRUE(product) << file << ": " << ec.message();
  return product.value_or(trovel::ProductManifest{});
}

// The release manifest a release names, checked against its blob's name and size.
trovel::ReleaseManifest readReleaseManifest(std::string const& service, trovel::Release const& release) {
  // The blob is found by its SHA-1 and not by its address. Hashing and measuring the text then
  // ties the three together: the name in the store, the contents, and the size that the release
  // announces.
  std::string const text = readFile(service + "/" + publish::blobPath(release.manifest.sha1).toUnixyPath());
  EXPECT_EQ(trovel::SHA1::from_string(text), release.manifest.sha1);
  EXPECT_EQ(text.size(), release.manifest.size);
  std::optional<trovel::ReleaseManifest> manifest = trovel::readReleaseManifest(text);
  EXPECT_TRUE(manifest) << text;
  return manifest.value_or(trovel::ReleaseManifest{});
}

// The file a blob address names in the service folder.
std::string blobFile(std::string const& service, std::string const& url) {
  // rfind() with position 0 can match at the start alone, which makes this a test for the prefix.
  // What follows the prefix is the path below "objects".
  EXPECT_EQ(url.rfind(kBlobBase, 0), 0u) << url;
  return service + "/objects/" + url.substr(kBlobBase.size());
}

std::string lzmaDecoded(std::string const& blob) {
  std::string out;
  trovel::LZMADecoder decoder([&out](std::string_view bytes) {
    out.append(bytes);
    return true;
  });
  // Fed in pieces of an odd size, as a download would arrive.
  for (std::size_t at = 0; at < blob.size(); at += 777) {
    // substr() shortens the last piece by itself: a blob of 2000 bytes goes in as 777, 777 and
    // 446. The pieces cut across the header and the packed data at arbitrary places, so the
    // decoder has to keep its state between calls. An empty blob gets no write() and goes straight
    // to finish().
    EXPECT_TRUE(decoder.write(std::string_view(blob).substr(at, 777)));
  }
  EXPECT_TRUE(decoder.finish());
  return out;
}

using ReleaseOutputs = PublishTest;

// ReleaseOutputs is an alias of the fixture, which gives these tests a suite name of their own
// without a new class. Group and progress are set to 12 and 35 so that the test can see them
// carried into the manifest.
TEST_F(ReleaseOutputs, TheProductManifestListsTheReleaseAtThePathOfItsAddress) {
  publish::ReleaseOptions release = options(source, "7.1");
  release.group = 12;
  release.progress = 35;
  publish::ReleaseSummary const summary = publish(release);
  EXPECT_EQ(summary.productManifest, kManifestPath);

  trovel::ProductManifest const product = readProduct(manifestFile());
  ASSERT_EQ(product.size(), 1u);
  std::vector<trovel::Release> const& releases = product.at("launcher-core");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].version.name, "7.1");
  // options() sets no release time, so the publisher has to fill it in.
  EXPECT_FALSE(releases[0].version.released.empty());
  EXPECT_EQ(releases[0].availability.group, 12u);
  EXPECT_EQ(releases[0].availability.progress, 35);
  EXPECT_EQ(releases[0].manifest.sha1, summary.releaseManifestSha1);
  // Blobs are spread over folders named by the first two hex digits: a SHA-1 that begins with 3f
  // lies at objects/3f/ under its full name.
  EXPECT_EQ(releases[0].manifest.url,
            kBlobBase + summary.releaseManifestSha1.substr(0, 2) + "/" + summary.releaseManifestSha1);
  // Called for the checks inside it; the returned manifest is not needed.
  readReleaseManifest(service, releases[0]);
}

TEST_F(ReleaseOutputs, TheReleaseManifestDescribesExactlyTheFolder) {
  publish(options(source, "1"));
  trovel::ProductManifest const product = readProduct(manifestFile());
  trovel::ReleaseManifest const manifest = readReleaseManifest(service, product.at("launcher-core").at(0));

  // The update engine's own reading of the manifest against its own inspection of the source:
  // the same folders (empty ones too), files with contents and execute bits, and links.
  fs_::posix_filesystem fs;
  std::error_code ec;
  trovel::release const published = trovel::release::fromTrovelManifest(manifest);
  trovel::release const inspected = trovel::release::fromInspectedFolder(fs, fs_::path::fromUnixyPath(source), ec);
  // Both sides must be valid before they are compared, or two empty results could pass as equal.
  ASSERT_TRUE(published.valid);
  ASSERT_TRUE(inspected.valid) << ec.message();
  EXPECT_EQ(published.directories, inspected.directories);
  EXPECT_EQ(published.files, inspected.files);
  EXPECT_EQ(published.symlinks, inspected.symlinks);
  // The comparisons above would also hold if both readings missed the same entry, so an executable
  // and an empty folder are looked up by name as well.
  EXPECT_TRUE(published.files.count(fs_::path::fromUnixyPath("bin/start")));
  EXPECT_TRUE(published.files.at(fs_::path::fromUnixyPath("bin/start")).executable);
  EXPECT_TRUE(published.directories.count(fs_::path::fromUnixyPath("empty/deeper")));
}

TEST_F(ReleaseOutputs, EveryBlobIsNamedByItsContentsAndHoldsTheFile) {
  publish(options(source, "1"));
  std::map<std::string, std::string> const blobs = storedBlobs(service);
  // storedBlobs() maps each path to the SHA-1 of the bytes found there, so this line compares the
  // name of every blob with its real contents.
  for (auto const& [relative, sha1] : blobs) EXPECT_EQ(relative, sha1.substr(0, 2) + "/" + sha1);
  trovel::ProductManifest const product = readProduct(manifestFile());
  trovel::ReleaseManifest const manifest = readReleaseManifest(service, product.at("launcher-core").at(0));
  // Collects the blobs that something refers to, beginning with the release manifest, which is
  // stored as a blob too. Being a set, it counts the shared contents of readme.txt and
  // lib/plugins/copy.txt once.
  std::set<std::string> named = {product.at("launcher-core")[0].manifest.sha1};
  for (auto const& [key, entry] : manifest.files) {
    // Folders and links have no contents of their own to download.
    if (entry.type != trovel::SourceType::File) continue;
    trovel::Downloadable const& raw = entry.downloads.at("raw");
    EXPECT_EQ(readFile(blobFile(service, raw.url)), readFile(source + "/" + key)) << key;
    for (auto const& [name, download] : entry.downloads) named.insert(download.sha1);
  }
  // Two files with the same contents share one blob; nothing unnamed is stored.
  EXPECT_EQ(blobs.size(), named.size());
}

// One expectation: whether `file`, published in `mode`, has an "lzma" download beside its "raw"
// one.
struct LzmaCase {
  publish::LzmaMode mode;
  char const* file;
  bool hasLzma;
};

// Auto keeps the packed form where it is smaller. Random bytes do not shrink, and an empty file
// would grow from 0 bytes to at least the 13 of the header, so neither has one in that mode.
// Always keeps it even then, and Never drops it even for the text that packs well.
LzmaCase const kLzmaCases[] = {
    {publish::LzmaMode::Auto, "lib/core.data", true},
    {publish::LzmaMode::Auto, "lib/plugins/noise.bin", false},
    {publish::LzmaMode::Auto, "lib/empty.txt", false},
    {publish::LzmaMode::Always, "lib/core.data", true},
    {publish::LzmaMode::Always, "lib/plugins/noise.bin", true},
    {publish::LzmaMode::Always, "lib/empty.txt", true},
    {publish::LzmaMode::Never, "lib/core.data", false},
    {publish::LzmaMode::Never, "readme.txt", false},
};

TEST_F(ReleaseOutputs, LzmaBlobsAreKeptWhereSmallerOrAskedForAndDecodeToTheFile) {
  for (publish::LzmaMode mode : {publish::LzmaMode::Auto, publish::LzmaMode::Always, publish::LzmaMode::Never}) {
    // Each mode publishes into a service folder of its own. In a shared one, version 1 would
    // already exist from the mode before, and its blobs would be there too.
    testing_support::TempDir other;
    publish::ReleaseOptions release = options(source, "1");
    release.service = other.path();
    release.lzma = mode;
    publish(release);
    trovel::ProductManifest const product = readProduct(other / kManifestPath);
    trovel::ReleaseManifest const manifest = readReleaseManifest(other.path(), product.at("launcher-core").at(0));
    for (LzmaCase const& row : kLzmaCases) {
      if (row.mode != mode) continue;
      SCOPED_TRACE(std::string(row.file) + " in mode " + std::to_string(static_cast<int>(mode)));
      std::map<std::string, trovel::Downloadable> const& downloads = manifest.files.at(row.file).downloads;
      // An ASSERT, because at("lzma") below would throw if the download were missing.
      ASSERT_EQ(downloads.count("lzma") == 1, row.hasLzma);
      if (!row.hasLzma) continue;
      trovel::Downloadable const& lzma = downloads.at("lzma");
      std::string const blob = readFile(blobFile(other.path(), lzma.url));
      EXPECT_EQ(blob.size(), lzma.size);
      EXPECT_EQ(trovel::SHA1::from_string(blob), lzma.sha1);
      if (mode == publish::LzmaMode::Auto) {
        EXPECT_LT(lzma.size, downloads.at("raw").size);
      }
      // The header carries the unpacked size, little-endian, after the 5 property bytes.
      ASSERT_GE(blob.size(), 13u);
      std::uint64_t announced = 0;
      // Goes from the highest byte, blob[12], down to blob[5]. For 300000, which is 0x0493E0, the
      // bytes from blob[5] on are E0 93 04 and five zeros. The cast to unsigned char keeps a byte
      // such as E0 from being sign-extended and setting the upper bits.
      for (int i = 7; i >= 0; --i) announced = (announced << 8) | static_cast<unsigned char>(blob[5 + i]);
      EXPECT_EQ(announced, downloads.at("raw").size);
      // Decoding compares the contents themselves, which the sizes and hashes above do not cover:
      // they describe the packed bytes.
      EXPECT_EQ(lzmaDecoded(blob), readFile(source + "/" + row.file));
    }
  }
}

TEST_F(ReleaseOutputs, ANewReleaseComesFirstAndOtherComponentsStay) {
  publish(options(source, "1"));
  publish::ReleaseOptions bootstrap = options(source, "1125");
  bootstrap.component = "launcher-bootstrap";
  bootstrap.force = true;  // the sample folder is no bundle
  publish(bootstrap);
  // The readme changes so that releases 1 and 2 differ in contents as well as in name.
  writeFile(source + "/readme.txt", "changed\n");
  publish(options(source, "2"));

  trovel::ProductManifest const product = readProduct(manifestFile());
  ASSERT_EQ(product.at("launcher-core").size(), 2u);
  // The list runs from newest to oldest. Publishing the bootstrap in between must neither add to
  // this list nor remove from it.
  EXPECT_EQ(product.at("launcher-core")[0].version.name, "2");
  EXPECT_EQ(product.at("launcher-core")[1].version.name, "1");
  ASSERT_EQ(product.at("launcher-bootstrap").size(), 1u);
  EXPECT_EQ(product.at("launcher-bootstrap")[0].version.name, "1125");
  // The bootstrap picks the newest fully rolled-out release.
  trovel::Release const* chosen =
      trovel::selectSuitableRelease(product.at("launcher-core"), trovel::SelectionStrategy::StableVersions, 0);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->version.name, "2");
  // The record beside the manifest names its bytes.
  EXPECT_EQ(readFile(manifestFile() + ".sha1"), trovel::SHA1::from_string(readFile(manifestFile())) + "  linux.json\n");
}

// Publishing to "beta" must leave the default path empty, while "release" writes to exactly that
// path. A fresh service folder for each channel keeps one result from hiding the other.
TEST_F(ReleaseOutputs, AChannelGetsItsOwnProductManifest) {
  for (std::string const channel : {"beta", "release"}) {
    testing_support::TempDir other;
    publish::ReleaseOptions release = options(source, "1");
    release.service = other.path();
    release.channel = channel;
    publish::ReleaseSummary const summary = publish(release);
    std::string const expected = *publish::productManifestPath(kManifestUrl, channel);
    EXPECT_EQ(summary.productManifest, expected);
    EXPECT_EQ(readProduct(other / expected).at("launcher-core").at(0).version.name, "1") << channel;
    // Compares two truth values: the default manifest exists if, and only if, the channel is
    // "release".
    EXPECT_EQ(std::filesystem::exists(other / kManifestPath), channel == "release") << channel;
  }
}

using Idempotence = PublishTest;

// The snapshot covers the whole service folder, so the product manifest and its record have to
// stay the same byte for byte along with the blobs.
TEST_F(Idempotence, PublishingTheSameVersionAgainChangesNothing) {
  publish(options(source, "1"));
  std::map<std::string, std::string> const before = snapshot(service);
  publish::ReleaseSummary const again = publish(options(source, "1"));
  EXPECT_TRUE(again.alreadyPublished);
  EXPECT_EQ(again.blobsAdded, 0u);
  EXPECT_EQ(snapshot(service), before);
}

// A release manifest describes the folder and not the version, so both releases name the same
// blob. The product manifest still gets a second entry.
TEST_F(Idempotence, TheSameFolderAsANewVersionAddsNoBlob) {
  publish::ReleaseSummary const first = publish(options(source, "1"));
  std::map<std::string, std::string> const blobs = storedBlobs(service);
  publish::ReleaseSummary const second = publish(options(source, "2"));
  EXPECT_EQ(second.blobsAdded, 0u);
  EXPECT_EQ(second.releaseManifestSha1, first.releaseManifestSha1);
  EXPECT_EQ(storedBlobs(service), blobs);
  EXPECT_EQ(readProduct(manifestFile()).at("launcher-core").size(), 2u);
}

TEST_F(Idempotence, AChangedFileAddsOnlyItsOwnBlobs) {
  publish(options(source, "1"));
  std::map<std::string, std::string> const before = storedBlobs(service);
  // 200000 bytes of the text and 12 more, so the new file differs in length and ending from the
  // 300000 bytes published before. It still packs well, which is why an LZMA blob is among those
  // expected.
  std::string const changed = repetitiveText(200000) + "a new ending";
  writeFile(source + "/lib/core.data", changed);
  publish::ReleaseSummary const summary = publish(options(source, "2"));

  std::set<std::string> added;
  for (auto const& [relative, sha1] : storedBlobs(service)) {
    // Blob paths come from contents, so a path that was not there before is a new blob. The other
    // files of release 2 find theirs already stored.
    if (!before.count(relative)) added.insert(relative);
  }
  // The raw file, its LZMA form and the new release manifest.
  EXPECT_EQ(added.size(), 3u) << ::testing::PrintToString(added);
  EXPECT_EQ(summary.blobsAdded, 3u);
  std::string const raw = trovel::SHA1::from_string(changed);
  EXPECT_TRUE(added.count(raw.substr(0, 2) + "/" + raw));
  EXPECT_TRUE(added.count(summary.releaseManifestSha1.substr(0, 2) + "/" + summary.releaseManifestSha1));
}

// A failure must leave the product manifest (and its record) exactly as it was.
struct FailureCase {
  char const* name;
  // Spoils one thing just before the publish, either in the folders or in the options. It gets the
  // fixture so that it can reach `root`, `source` and `service`.
  std::function<void(PublishTest&, publish::ReleaseOptions&)> setUp;
  // A part of the expected error text, enough to tell that the publish failed for the intended
  // reason.
  char const* message;
};

// Each row begins with a publish of version 2 that would otherwise go through. Here t.source is
// the row's own copy of the sample, so the files and links that a row adds there do not reach the
// next one.
FailureCase const kFailures[] = {
    {"the folder is missing", [](PublishTest& t, auto& o) { o.from = t.root / "nothing"; }, "does not exist"},
    {"the folder is a file",
     [](PublishTest& t, auto& o) {
       writeFile(t.root / "file", "x");
       o.from = t.root / "file";
     },
     "is not a folder"},
    {"the folder holds a pipe",
     [](PublishTest& t, auto&) { ASSERT_EQ(::mkfifo((t.source + "/bin/pipe").c_str(), 0600), 0); },
     "bin/pipe is a named pipe"},
    {"a link leads out", [](PublishTest& t, auto&) { std::filesystem::create_symlink("../../x", t.source + "/lib/x"); },
     "leads out of the folder"},
    {"the version is published with other contents",
     [](PublishTest& t, auto& o) {
       // Release 1 was published from the unchanged sample. Asking for version 1 again with
       // another readme is therefore a conflict and not a harmless repeat.
       writeFile(t.source + "/readme.txt", "other");
       o.version = "1";
     },
     "already published with other contents"},
    {"the store cannot be written",
     [](PublishTest& t, auto&) {
       // A file in place of a store folder stops every blob write, for root too.
       writeFile(t.source + "/lib/brand-new.txt", "needs a new blob");
       // The blob's folder is named by the first two digits of its SHA-1, so a plain file of that
       // name blocks it. This needs a prefix that no blob of release 1 uses, as its folder would
       // otherwise be there already. Keep that in mind when changing this text or the sample.
       std::string const sha1 = trovel::SHA1::from_string("needs a new blob");
       writeFile(t.service + "/objects/" + sha1.substr(0, 2), "in the way");
     },
     "cannot store the blob"},
    {"the service folder lies inside the release",
     [](PublishTest& t, auto& o) { o.service = t.source + "/lib/service"; }, "lies inside the release folder"},
    {"the base address is no http address", [](PublishTest&, auto& o) { o.baseUrl = "ftp://host/"; },
     "must start with http:// or https://"},
    {"the progress is no percentage", [](PublishTest&, auto& o) { o.progress = 101; }, "from 0 to 100"},
    {"the manifest address has no path", [](PublishTest&, auto& o) { o.manifestUrl = "https://host/"; },
     "has no usable path"},
};

TEST_F(PublishTest, AFailureLeavesTheProductManifestAsItWas) {
  // The first publish provides a product manifest and a record that the failures below could
  // damage.
  publish(options(source, "1"));
  std::string const manifest = readFile(manifestFile());
  std::string const record = readFile(manifestFile() + ".sha1");
  for (FailureCase const& row : kFailures) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir copy;
    // copy_symlinks copies links as links; without it their targets would be copied in their place
    // and the release would be a different one.
    std::filesystem::copy(source, copy / "source",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::string const pristine = source;
    // The fixture's `source` points at the copy while the row runs, because both options() and the
    // rows' functions read it. It has to be switched before either is used.
    source = copy / "source";
    publish::ReleaseOptions release = options(source, "2");
    row.setUp(*this, release);

    // Calls the library directly, since the fixture's publish() expects success.
    publish::ReleaseSummary summary;
    std::string error;
    EXPECT_FALSE(publish::publishRelease(fs, release, quiet, summary, error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    EXPECT_EQ(readFile(manifestFile()), manifest);
    EXPECT_EQ(readFile(manifestFile() + ".sha1"), record);
    // The service folder is shared by all rows, so the blocking file has to go before the next
    // one. For the other rows there is nothing of that name, and remove() then just returns false.
    std::filesystem::remove(service + "/objects/" + trovel::SHA1::from_string("needs a new blob").substr(0, 2));
    // `copy` is deleted at the end of this pass, so `source` must not go on naming it.
    source = pristine;
  }
}

TEST_F(PublishTest, AnUnreadableFileLeavesTheProductManifestAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  publish(options(source, "1"));
  std::string const manifest = readFile(manifestFile());
  writeFile(source + "/secret", "x");
  // Mode 0 takes away read permission from the owner too. The file can still be listed and
  // deleted, as that depends on the folder.
  ASSERT_EQ(::chmod((source + "/secret").c_str(), 0), 0);
  publish::ReleaseSummary summary;
  std::string error;
  EXPECT_FALSE(publish::publishRelease(fs, options(source, "2"), quiet, summary, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_EQ(readFile(manifestFile()), manifest);
}

TEST_F(PublishTest, AProductManifestThatDoesNotReadIsLeftAlone) {
  // No publish has run yet, so the folder for the manifest does not exist.
  std::filesystem::create_directories(std::filesystem::path(manifestFile()).parent_path());
  // Well-formed JSON in which the version is a number instead of an object: it parses as JSON but
  // not as a product manifest.
  std::string const broken = "{\"launcher-core\": [ {\"version\": 3} ]}";
  writeFile(manifestFile(), broken);
  publish::ReleaseSummary summary;
  std::string error;
  EXPECT_FALSE(publish::publishRelease(fs, options(source, "1"), quiet, summary, error));
  EXPECT_NE(error.find("is not a product manifest"), std::string::npos) << error;
  EXPECT_EQ(readFile(manifestFile()), broken);
  // The existing product manifest has to be read before any blob is written for this to hold.
  EXPECT_FALSE(std::filesystem::exists(service + "/objects")) << "nothing is stored for a refused publish";
}

// Starts each test with two releases of launcher-core. The newest comes first, so index 0 is
// release 2 and index 1 is release 1.
class Rollout : public PublishTest {
 protected:
  void SetUp() override {
    // The base version writes the sample folder that the two publishes below read.
    PublishTest::SetUp();
    publish(options(source, "1"));
    writeFile(source + "/readme.txt", "second\n");
    publish(options(source, "2"));
  }

  // Leaves the group and the channel unset; a test that needs them sets them on the result.
  publish::RolloutOptions rollout(std::string const& version, int progress) const {
    publish::RolloutOptions change;
    change.service = service;
    change.component = "launcher-core";
    change.version = version;
    change.progress = progress;
    change.manifestUrl = kManifestUrl;
    return change;
  }
};

TEST_F(Rollout, ChangesOnlyTheAvailabilityOfThatRelease) {
  trovel::ProductManifest const before = readProduct(manifestFile());
  publish::RolloutOptions change = rollout("1", 40);
  change.group = 7;
  std::string error;
  publish::RolloutSummary summary;
  ASSERT_TRUE(publish::rolloutRelease(fs, change, summary, error)) << error;
  // Release 1 is second in the list, behind release 2 at 100%.
  EXPECT_EQ(summary.group, 7u);
  EXPECT_FALSE(summary.newest);
  // Stable versions take the first release in the list that is at 100%, and release 2 still is.
  EXPECT_FALSE(summary.stableTakes);

  // The expectation is the earlier manifest with two values changed, so a difference in any other
  // field or release would make the comparison fail.
  trovel::ProductManifest expected = before;
  expected.at("launcher-core")[1].availability.progress = 40;
  expected.at("launcher-core")[1].availability.group = 7;
  EXPECT_EQ(readProduct(manifestFile()), expected);
  EXPECT_EQ(readFile(manifestFile() + ".sha1"), trovel::SHA1::from_string(readFile(manifestFile())) + "  linux.json\n");

  // Without a group the group stays.
  ASSERT_TRUE(publish::rolloutRelease(fs, rollout("1", 100), summary, error)) << error;
  EXPECT_EQ(summary.group, 7u);
  EXPECT_FALSE(summary.stableTakes) << "release 2 before it is at 100%";
  EXPECT_EQ(readProduct(manifestFile()).at("launcher-core")[1].availability.group, 7u);
  EXPECT_EQ(readProduct(manifestFile()).at("launcher-core")[1].availability.progress, 100);
}

TEST_F(Rollout, ARolledBackReleaseIsNoLongerChosen) {
  std::string error;
  publish::RolloutSummary summary;
  // Progress 0 withdraws release 2 without removing it. It stays first in the list, so it is still
  // the newest, but stable versions pass over it to release 1 at 100%.
  ASSERT_TRUE(publish::rolloutRelease(fs, rollout("2", 0), summary, error)) << error;
  EXPECT_TRUE(summary.newest);
  EXPECT_FALSE(summary.stableTakes);
  trovel::ProductManifest const product = readProduct(manifestFile());
  trovel::Release const* chosen =
      trovel::selectSuitableRelease(product.at("launcher-core"), trovel::SelectionStrategy::StableVersions, 0);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->version.name, "1");
}

TEST_F(Rollout, RefusesWhatIsNotPublishedAndChangesNothing) {
  struct Case {
    char const* name;
    std::function<void(publish::RolloutOptions&)> change;
    char const* message;
  } const cases[] = {
      {"unknown version", [](auto& o) { o.version = "9"; }, "has no release 9"},
      {"unknown component", [](auto& o) { o.component = "launcher-java"; }, "has no component launcher-java"},
      {"no product manifest", [](auto& o) { o.channel = "beta"; }, "there is no product manifest"},
      {"progress out of range", [](auto& o) { o.progress = -1; }, "from 0 to 100"},
  };
  std::string const manifest = readFile(manifestFile());
  for (Case const& row : cases) {
    // Built anew for each row from a change that would be accepted, so the row's own edit is the
    // one reason for the refusal.
    publish::RolloutOptions change = rollout("1", 50);
    row.change(change);
    std::string error;
    publish::RolloutSummary summary;
    EXPECT_FALSE(publish::rolloutRelease(fs, change, summary, error)) << row.name;
    EXPECT_NE(error.find(row.message), std::string::npos) << row.name << ": " << error;
    // Checked after each row and not once at the end, so that a failure names the row that changed
    // the manifest.
    EXPECT_EQ(readFile(manifestFile()), manifest) << row.name;
  }
}

}  // namespace
}  // namespace publish_test
