/*
 * Publishes a small service, damages it in many ways and checks that the verifier reports each
 * kind of damage with a text that points to it. SetUp builds the service from three releases, and
 * one test confirms that it verifies without problems. The damage tests leave that service as it
 * is and work on a fresh copy in a temporary folder for each case, so cases cannot affect one
 * another and nothing has to be restored.
 */
#include "tools/publish/verifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/publish/blob_store.h"
#include "tools/publish/publish_fixture.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace publish_test {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class Verify : public PublishTest {
 public:
  // Two releases of one component and one of another, with LZMA blobs, links and empty folders.
  void SetUp() override {
    PublishTest::SetUp();
    publish(options(source, "1"));
    // Changing one file between the releases gives version 2 a blob of its own, while the
    // unchanged files lead to blobs already stored for version 1.
    writeFile(source + "/lib/core.data", repetitiveText(120000) + "second");
    publish(options(source, "2"));
    publish::ReleaseOptions other = options(source, "1125");
    other.component = "launcher-bootstrap";
    other.force = true;  // the sample folder is no bundle; what is stored is what counts here
    publish(other);
  }

  std::string newestReleaseManifestSha1() const {
    std::optional<trovel::ProductManifest> const product =
        trovel::product::fromTrovelManifestContents(readFile(manifestFile()));
    EXPECT_TRUE(product);
    // The component is looked up by name because this product manifest lists two of them. The
    // newest release is first in its list.
    return product ? product->at("launcher-core").at(0).manifest.sha1 : std::string();
  }

  // A copy of the service folder to damage.
  std::string copyOfService(TempDir const& dir) const {
    std::string const copy = dir / "service";
    // Without the recursive option only the files directly in the service folder would be copied,
    // and the store and manifests lie deeper.
    std::filesystem::copy(service, copy, std::filesystem::copy_options::recursive);
    return copy;
  }
};

TEST_F(Verify, APublishedServiceIsAllGood) {
  publish::VerifyReport const report = publish::verifyService(fs, service);
  EXPECT_TRUE(report.ok()) << ::testing::PrintToString(report.problems);
  EXPECT_EQ(report.productManifests, 1u);
  // Two releases of launcher-core and one of launcher-bootstrap, all listed in the one product
  // manifest counted above.
  EXPECT_EQ(report.releases, 3u);
  EXPECT_EQ(report.blobs, storedBlobs(service).size());
}

TEST_F(Verify, FindsAFlippedByteInEveryFileOfTheService) {
  std::map<std::string, std::string> const files = snapshot(service);
  // Keeps the loop from passing by having next to nothing to check.
  ASSERT_GT(files.size(), 8u);
  for (auto const& [relative, sha1] : files) {
    std::string const bytes = readFile(service + "/" + relative);
    if (bytes.empty()) continue;  // the empty file's blob has no byte to flip
    // First, middle and last byte: 0, 5 and 9 for a file of 10 bytes. A file of one byte is tried
    // three times at 0.
    for (std::size_t const at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
      SCOPED_TRACE(relative + " byte " + std::to_string(at));
      TempDir dir;
      std::string const copy = copyOfService(dir);
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
      writeFile(copy + "/" + relative, damaged);
      publish::VerifyReport const report = publish::verifyService(fs, copy);
      EXPECT_FALSE(report.ok());
      // Named by its own path, or for the record beside a manifest by the manifest's.
      std::string name = std::filesystem::path(relative).filename().string();
      // "linux.json.sha1" has 15 characters and is cut to "linux.json". The length test comes
      // first because size minus 5 would wrap around for a shorter name.
      if (name.size() > 5 && name.substr(name.size() - 5) == ".sha1") name.resize(name.size() - 5);
      EXPECT_TRUE(mentions(report, name)) << ::testing::PrintToString(report.problems);
    }
  }
}

TEST_F(Verify, NamesMissingTruncatedAndStrayFiles) {
  std::string const manifestSha1 = newestReleaseManifestSha1();
  struct Case {
    char const* name;
    std::function<void(std::string const& copy)> damage;
    std::string problem;
  };
  std::string const emptySha1 = trovel::SHA1::from_string("");
  // Blobs lie in a folder named by the first two digits of their SHA-1. This one is the release
  // manifest of the newest launcher-core.
  std::string const coreBlob = "objects/" + manifestSha1.substr(0, 2) + "/" + manifestSha1;
  Case const cases[] = {
      {"a blob is missing",
       [&](std::string const& copy) {
         std::filesystem::remove(copy + "/objects/" + emptySha1.substr(0, 2) + "/" + emptySha1);
       },
       "objects/" + emptySha1.substr(0, 2) + "/" + emptySha1 + " missing"},
      {"a release manifest is cut short",
       [&](std::string const& copy) {
         std::string const text = readFile(copy + "/" + coreBlob);
         writeFile(copy + "/" + coreBlob, text.substr(0, text.size() / 2));
       },
       "the manifest says"},
      {"the record is missing",
       [](std::string const& copy) { std::filesystem::remove(copy + "/" + kManifestPath + ".sha1"); },
       "has no SHA-1 record"},
      {"a temporary file is left", [](std::string const& copy) { writeFile(copy + "/objects/.incoming-0011", "x"); },
       "left by an interrupted publish"},
      {"a file in the store has no blob name",
       [](std::string const& copy) {
         // The folder name "ab" fits the layout of the store, so only the file name is left to
         // object to.
         std::filesystem::create_directories(copy + "/objects/ab");
         writeFile(copy + "/objects/ab/notes", "x");
       },
       "not named like a blob"},
      {"there is no product manifest",
       [](std::string const& copy) {
         std::filesystem::remove(copy + "/" + kManifestPath);
         // The record goes too, so that no record is left without its manifest.
         std::filesystem::remove(copy + "/" + kManifestPath + ".sha1");
       },
       "holds no product manifest"},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string const copy = copyOfService(dir);
    row.damage(copy);
    publish::VerifyReport const report = publish::verifyService(fs, copy);
    EXPECT_FALSE(report.ok());
    // Only the expected problem is looked for, not the number of problems, because one kind of
    // damage may be reported in more than one way.
    EXPECT_TRUE(mentions(report, row.problem)) << ::testing::PrintToString(report.problems);
  }
}

}  // namespace
}  // namespace publish_test
