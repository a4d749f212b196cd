/*
 * Builds a small release folder, publishes it through the library call and reduces folders to maps
 * that a test can compare. SetUp() writes the sample into `source` before each test; options()
 * then aims a publish at `service`, and publish() runs it. The sample's contents are fixed, so
 * hashes and blob counts repeat from run to run.
 */
#include "tools/publish/publish_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace publish_test {

using testing_support::writeFile;

// The C++ standard fixes the output sequence of mt19937, so a seed gives the same bytes on each
// platform; the low 8 bits of each number are kept.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::string repetitiveText(std::size_t size) {
  std::string const block = randomBytes(3000, 11);
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "entry " + std::to_string(line % 113) + " of the launcher's resources\n";
    if (line % 700 == 0) text += block;
  }
  // The last append may overshoot, so the text is cut to the exact size. A shorter text is
  // therefore a prefix of a longer one.
  text.resize(size);
  return text;
}

void writeSampleRelease(std::string const& folder) {
  std::filesystem::create_directories(folder + "/bin");
  std::filesystem::create_directories(folder + "/lib/plugins");
  std::filesystem::create_directories(folder + "/empty/deeper");
  writeFile(folder + "/readme.txt", "the sample release\n");
  writeFile(folder + "/bin/start", "#!/bin/sh\necho started\n");
  ::chmod((folder + "/bin/start").c_str(), 0755);
  writeFile(folder + "/lib/core.data", repetitiveText(300000));
  writeFile(folder + "/lib/plugins/noise.bin", randomBytes(5000, 3));
  writeFile(folder + "/lib/plugins/copy.txt", "the sample release\n");
  writeFile(folder + "/lib/empty.txt", "");
  std::filesystem::create_symlink("../readme.txt", folder + "/lib/readme-link");
  std::filesystem::create_directory_symlink("lib/plugins", folder + "/plugins");
}

std::map<std::string, std::string> snapshot(std::string const& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string const relative = std::filesystem::relative(entry.path(), folder).string();
    // is_regular_file() follows links, so links are tested first; otherwise a link to a file would
    // be recorded by its contents.
    if (entry.is_symlink())
      files[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      files[relative] = trovel::SHA1::from_string(testing_support::readFile(entry.path().string()));
  }
  return files;
}

std::map<std::string, std::string> storedBlobs(std::string const& service) { return snapshot(service + "/objects"); }

void PublishTest::SetUp() {
  trovel::init();
  writeSampleRelease(source);
}

bool mentions(publish::VerifyReport const& report, std::string const& text) {
  for (std::string const& problem : report.problems) {
    if (problem.find(text) != std::string::npos) return true;
  }
  return false;
}

publish::ReleaseOptions PublishTest::options(std::string const& from, std::string const& version) const {
  publish::ReleaseOptions release;
  release.service = service;
  release.baseUrl = kBaseUrl;
  release.component = "launcher-core";
  release.version = version;
  release.from = from;
  release.manifestUrl = kManifestUrl;
  return release;
}

publish::ReleaseSummary PublishTest::publish(publish::ReleaseOptions const& release) {
  publish::ReleaseSummary summary;
  std::string error;
  // A failed EXPECT does not stop the caller, which goes on with whatever the summary holds.
  EXPECT_TRUE(publish::publishRelease(fs, release, quiet, summary, error)) << error;
  return summary;
}

}  // namespace publish_test
