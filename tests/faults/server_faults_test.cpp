// The updater against an update service that misbehaves on one document, the release manifest
// or one file's blob: whatever the fault, the update fails after the first try and three
// retries, and the installed folder and its ".version" stay exactly as they were. And a blob
// that decodes to far more than its file's announced size.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <type_traits>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;

enum class Target { ReleaseManifest, Blob };

struct ServerFaultCase {
  char const* name;
  Target target;
  Fault fault;
  // What the log shows of this fault in particular, when it has a telltale line.
  char const* symptom;
};

ServerFaultCase const kCases[] = {
    {"ManifestIntact", Target::ReleaseManifest, Fault::None, nullptr},
    {"ManifestTruncated", Target::ReleaseManifest, Fault::Truncate, "transfer closed with"},
    {"ManifestReset", Target::ReleaseManifest, Fault::Reset, "Connection reset by peer"},
    {"ManifestByteFlipped", Target::ReleaseManifest, Fault::FlipByte, nullptr},
    {"ManifestStatus500", Target::ReleaseManifest, Fault::Status500, nullptr},
    {"ManifestStatus404", Target::ReleaseManifest, Fault::Status404, nullptr},
    {"BlobIntact", Target::Blob, Fault::None, nullptr},
    {"BlobTruncated", Target::Blob, Fault::Truncate, "transfer closed with"},
    {"BlobReset", Target::Blob, Fault::Reset, "Connection reset by peer"},
    {"BlobByteFlipped", Target::Blob, Fault::FlipByte, nullptr},
    {"BlobStatus500", Target::Blob, Fault::Status500, nullptr},
    {"BlobStatus404", Target::Blob, Fault::Status404, nullptr},
    // The trickle and the flood are stopped by the client once they pass the announced size.
    {"BlobOneBytePerSecond", Target::Blob, Fault::OneBytePerSecond, "sends more than the announced 2 bytes"},
    {"BlobEndless", Target::Blob, Fault::Endless, "sends more than the announced 262144 bytes"},
};

std::size_t occurrences(std::string const& text, std::string const& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The installed release "1".
Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(40000, 1), true);
  addFile(tree, "data/payload.bin", randomBytes(1000, 2));
  addFile(tree, "data/old.txt", randomText(3000, 3));
  addLink(tree, "current", "liblauncher.so");
  return tree;
}

// The published release "2": every kind of entry, a 256 KiB file and a 2-byte one.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(60000, 4), true);
  addFile(tree, "data/payload.bin", randomBytes(256 * 1024, 5));
  addFile(tree, "data/notes.txt", randomText(5000, 6));
  addFile(tree, "tiny.txt", "ok");
  addLink(tree, "current", "data/notes.txt");
  addDirectory(tree, "cache/empty");
  return tree;
}

void PrintTo(ServerFaultCase const& row, std::ostream* out) { *out << row.name; }

// Runs the update with the faulty document on `faulty`, which counts the requests for it.
template <class Host>
void checkUpdateWith(ServerFaultCase const& row, Host& faulty) {
  bool const manifestFault = row.target == Target::ReleaseManifest;
  std::string const faultyFile = row.fault == Fault::OneBytePerSecond ? "tiny.txt" : "data/payload.bin";

  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(faulty.start());

  Tree const installed = installedTree();
  Tree const published = publishedTree();
  Sandbox::install(installed, "1", sandbox.launcherFolder());
  auto const before = snapshotFolder(sandbox.launcherFolder());

  trovel::ReleaseManifest release = describeRelease(service, published, false);
  std::string const& faultyContents = published.at(faultyFile).contents;
  std::string faultyPath = "/blobs/" + testing_support::sha1Hex(faultyContents) + ".raw";
  if (!manifestFault) {
    faulty.put(faultyPath, faultyContents);
    release.files[faultyFile].downloads["raw"].url = faulty.url(faultyPath);
  }
  testing_support::PublishedManifest manifest = serveManifest(service, release, "/releases/2.json");
  if (manifestFault) {
    faultyPath = "/releases/2.json";
    faulty.put(faultyPath, manifest.text);
    manifest.url = faulty.url(faultyPath);
  }
  if constexpr (std::is_same_v<Host, FaultyService>) faulty.setFault(faultyPath, row.fault);
  std::string const productUrl = publishProduct(service, releaseOf(manifest, "2"));

  Outcome const outcome = sandbox.run(productUrl);
  std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;

  if (row.fault == Fault::None) {
    testing_support::TempDir expected;
    Sandbox::install(published, "2", expected.path());
    EXPECT_EQ(outcome.status, 0) << context;
    EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), snapshotFolder(expected.path()));
    EXPECT_EQ(faulty.requestCount(faultyPath), 1u);
    EXPECT_NE(outcome.out.find("OK\n"), std::string::npos) << outcome.out;
    return;
  }

  EXPECT_EQ(outcome.status, 1) << context;
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), before) << context;
  EXPECT_EQ(contentsOf(sandbox.launcherFolder() + "/.version"), "1");
  // The clone made while the blobs arrived goes with the failed run.
  EXPECT_FALSE(std::filesystem::exists(sandbox.launcherFolder() + ".next"));
  EXPECT_EQ(faulty.requestCount(faultyPath), 4u) << "the first try and three retries";
  EXPECT_EQ(outcome.out.find("OK\n"), std::string::npos) << outcome.out;
  if (manifestFault) {
    EXPECT_NE(outcome.log.find("Could not get manifest from trovel backend."), std::string::npos) << context;
    EXPECT_NE(outcome.log.find("Specified file is not a valid manifest or there was an error while reading the file."),
              std::string::npos)
        << context;
  } else {
    EXPECT_NE(outcome.log.find("Download of " + faulty.url(faultyPath) + " failed."), std::string::npos) << context;
    EXPECT_NE(outcome.log.find("Some downloads failed, update will not proceed."), std::string::npos) << context;
  }
  EXPECT_NE(outcome.log.find("Updating common component failed!"), std::string::npos) << context;
  if (row.symptom != nullptr) {
    EXPECT_EQ(occurrences(outcome.log, row.symptom), 4u) << "every attempt shows \"" << row.symptom << "\"\n"
                                                         << context;
  }
  // The staged copy, named by its SHA-1 (and ".part" while it is not complete), never grew past
  // what the manifest announced, not even from a body without end.
  auto const staged = fileSizes(sandbox.staging());
  auto copy = staged.find(testing_support::sha1Hex(faultyContents));
  if (copy == staged.end()) copy = staged.find(testing_support::sha1Hex(faultyContents) + ".part");
  if (row.fault == Fault::Endless || row.fault == Fault::OneBytePerSecond) {
    ASSERT_NE(copy, staged.end()) << "the staged copy of the flooded download";
  }
  if (copy != staged.end()) {
    EXPECT_LE(copy->second, faultyContents.size());
  }
}

class ServerFault : public testing::TestWithParam<ServerFaultCase> {};

TEST_P(ServerFault, LeavesTheInstalledFolderAsItWas) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  if (GetParam().fault == Fault::Reset) {
    ResettingService faulty;
    checkUpdateWith(GetParam(), faulty);
  } else {
    FaultyService faulty;
    checkUpdateWith(GetParam(), faulty);
  }
}

// A compressed blob whose SHA-1 matches its manifest but which expands far past the size the
// manifest announces for the file: decoding (in the staging folder, before any step) stops just
// past that size, so no file ever grows beyond it, and the update fails with the folder as it was.
TEST(ExpandingBlob, DecodingStopsPastTheAnnouncedSize) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  constexpr std::uint64_t kAnnounced = 1000;
  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  Sandbox::install(installedTree(), "1", sandbox.launcherFolder());
  auto const before = testing_support::snapshotFolder(sandbox.launcherFolder());

  Tree published = publishedTree();
  addFile(published, "data/expanding.txt", std::string(std::size_t{8} << 20, 'a'));
  trovel::ReleaseManifest release = describeRelease(service, published, true);
  // Only the compressed blob can be fetched, and the file is said to be small.
  trovel::Downloadable& raw = release.files["data/expanding.txt"].downloads["raw"];
  raw.url = "";
  raw.size = kAnnounced;
  std::string const productUrl = publishProduct(service, releaseOf(serveManifest(service, release, "/2.json"), "2"));

  Outcome const outcome = sandbox.run(productUrl);
  std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;
  EXPECT_EQ(outcome.status, 1) << context;
  EXPECT_EQ(operationsLogged(outcome.log), 0u) << context;
  EXPECT_NE(outcome.log.find("is not what the manifest names (" + std::string(std::strerror(ENODATA)) + ")"),
            std::string::npos)
      << context;
  EXPECT_NE(outcome.err.find("LZMA output exceeds the expected 1000 bytes"), std::string::npos) << context;
  EXPECT_EQ(testing_support::snapshotFolder(sandbox.launcherFolder()), before) << "no step ran";
  for (auto const& [file, size] : fileSizes(sandbox.staging())) {
    EXPECT_LE(size, std::uint64_t{8} << 20) << file << " grew beyond the compressed blob";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFault, testing::ValuesIn(kCases),
                         [](testing::TestParamInfo<ServerFaultCase> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
