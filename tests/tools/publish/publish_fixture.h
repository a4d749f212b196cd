// Shared pieces of the publisher tests: a sample release folder, options for publishing it into
// a service folder of a test, and snapshots of folders to compare byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"
#include "tools/publish/progress.h"
#include "tools/publish/publisher.h"
#include "tools/publish/verifier.h"

namespace publish_test {

// A product-manifest address of the tests' own, so that paths do not depend on the build.
inline constexpr char kManifestUrl[] = "https://updates.example.test/v1/products/launcher/0123abcd/linux.json";
inline constexpr char kManifestPath[] = "v1/products/launcher/0123abcd/linux.json";
inline constexpr char kBaseUrl[] = "http://127.0.0.1:9/service/";

// Random bytes of a fixed seed: they do not compress.
std::string randomBytes(std::size_t size, unsigned seed);
// Text that compresses well, long enough to span several LZMA output chunks.
std::string repetitiveText(std::size_t size);

// Writes a release folder with files in nested folders, an executable, an empty file, two
// files of the same contents, an empty folder and links to a file and to a folder.
void writeSampleRelease(std::string const& folder);

// Every regular file and link below `folder`: relative path -> SHA-1 of the contents, or
// "-> target". Short enough to print when a comparison fails.
std::map<std::string, std::string> snapshot(std::string const& folder);

// The snapshot of the store of a service folder: blob path below "objects" -> SHA-1.
std::map<std::string, std::string> storedBlobs(std::string const& service);

// Whether one of the report's problems contains `text`.
bool mentions(publish::VerifyReport const& report, std::string const& text);

class PublishTest : public ::testing::Test {
 public:
  // Public, so that tables of cases can reach the folders.
  void SetUp() override;

  publish::ReleaseOptions options(std::string const& from, std::string const& version) const;
  // Publishes and fails the test when that fails.
  publish::ReleaseSummary publish(publish::ReleaseOptions const& release);

  std::string manifestFile() const { return service + "/" + kManifestPath; }

  testing_support::TempDir root;
  std::string service = root / "service";
  std::string source = root / "source";
  publish::SilentProgress quiet;
  orvane::filesystem::posix_filesystem const fs;
};

}  // namespace publish_test
