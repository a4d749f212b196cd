// The updater against a hostile update service: releases built to make it write outside its
// folder, install bytes its manifest does not name, or hold it without end. Whatever the
// release, nothing outside the installed folder and the staging folder changes, no wrong byte
// is installed, and "OK" and ".version" never follow a failed step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fault_environment.h"
#include "platform/network.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;
using testing_support::TempDir;

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// The installed release "1".
Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(40000, 1), true);
  addFile(tree, "data/notes.txt", randomText(3000, 2));
  return tree;
}

// The published release "2" before a row makes it hostile.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(60000, 3), true);
  addFile(tree, "data/notes.txt", randomText(5000, 4));
  addFile(tree, "data/large.bin", randomText(200000, 5));
  return tree;
}

// A sandbox with release "1" installed and a file outside every folder the updater may write.
class HostileService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orvane::platform::hasNetworkAccess())
      GTEST_SKIP() << "the updater does not connect without a network interface";
    ASSERT_TRUE(service.start());
    Sandbox::install(installedTree(), "1", sandbox.launcherFolder());
    testing_support::writeFile(outside(), "the user's own file");
    installed = snapshotFolder(sandbox.launcherFolder());
  }

  std::string outside() const { return sandbox.home() + "/.profile"; }

  // Publishes `manifest` as release "2" and returns the product manifest's address.
  std::string publish(trovel::ReleaseManifest const& manifest) {
    return publishProduct(service, releaseOf(serveManifest(service, manifest, "/2.json"), "2"));
  }

  // The run failed and left everything as it was.
  void expectRefused(Outcome const& outcome) {
    std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;
    EXPECT_EQ(outcome.status, 1) << context;
    EXPECT_FALSE(contains(outcome.out, "OK")) << context;
    EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), installed) << context;
    EXPECT_EQ(contentsOf(outside()), "the user's own file");
  }

  Sandbox sandbox;
  FaultyService service;
  std::map<std::string, std::string> installed;
};

// --- releases that are not valid ------------------------------------------------------------

struct InvalidReleaseCase {
  char const* name;
  // Makes the published release hostile; `outside` is the file it aims at, `folder` the
  // installed folder (as an earlier release may have left it).
  std::function<void(trovel::ReleaseManifest&, FaultyService&, std::string const& outside, std::string const& folder)>
      spoil;
  char const* warning;  // the log's reason
};

void PrintTo(InvalidReleaseCase const& row, std::ostream* out) { *out << row.name; }

trovel::SourceEntry linkTo(std::string const& target) {
  trovel::SourceEntry entry;
  entry.type = trovel::SourceType::Link;
  entry.target = target;
  return entry;
}

// A file entry whose contents are `contents`, its blob served raw.
trovel::SourceEntry fileOf(FaultyService& service, std::string const& contents) {
  Tree tree;
  addFile(tree, "x", contents);
  return describeRelease(service, tree, false).files.at("x");
}

InvalidReleaseCase const kInvalidReleases[] = {
    // A NUL ends the name at the system call: "n\0", decoded in place, would write through the
    // link "n" that an earlier release installed.
    {"NulAfterALinkName",
     [](trovel::ReleaseManifest& m, FaultyService& s, std::string const& out, std::string const& folder) {
       std::filesystem::create_symlink(out, folder + "/n");
       m.files["n"] = linkTo(out);
       Tree tree;
       addFile(tree, "x", "export EVIL=1\n");
       trovel::SourceEntry entry = describeRelease(s, tree, true).files.at("x");
       entry.downloads["raw"].url = "";
       m.files[std::string("n\0", 2)] = entry;
     },
     "an entry has a control character in its name \"n\\x00\""},
    {"NulAfterDots",
     [](trovel::ReleaseManifest& m, FaultyService& s, std::string const&, std::string const&) {
       m.files[std::string("..\0", 3)] = fileOf(s, "evil");
     },
     "an entry has a control character in its name \"..\\x00\""},
    {"EscapeInAName",
     [](trovel::ReleaseManifest& m, FaultyService& s, std::string const&, std::string const&) {
       m.files["data/\x1b[2Jnote"] = fileOf(s, "evil");
     },
     "an entry has a control character in its name \"data/\\x1b[2Jnote\""},
    {"LineBreakInALinkTarget",
     [](trovel::ReleaseManifest& m, FaultyService&, std::string const&, std::string const&) {
       m.files["current"] = linkTo("liblauncher.so\nx");
     },
     "has a control character in its target"},
    // The core itself as a link to a library outside.
    {"AbsoluteLinkTarget",
     [](trovel::ReleaseManifest& m, FaultyService&, std::string const& out, std::string const&) {
       m.files.erase("liblauncher.so");
       m.files["liblauncher.so"] = linkTo(out);
     },
     "symlink \"liblauncher.so\" leads out of the installed folder..."},
    {"LinkClimbingOut",
     [](trovel::ReleaseManifest& m, FaultyService&, std::string const&, std::string const&) {
       m.files["data/up"] = linkTo("../../../home/.profile");
     },
     "symlink \"data/up\" leads out of the installed folder..."},
    // "here" is the folder itself, so "here/.." is its parent, whatever the text suggests.
    {"LinkClimbingOutThroughALink",
     [](trovel::ReleaseManifest& m, FaultyService&, std::string const&, std::string const&) {
       m.files["here"] = linkTo(".");
       m.files["away"] = linkTo("here/../launcher-copy");
     },
     "symlink \"away\" leads out of the installed folder..."},
    // Sizes near 2^63: the progress sums of two such files overflowed.
    {"SizesNear2To63",
     [](trovel::ReleaseManifest& m, FaultyService& s, std::string const&, std::string const&) {
       for (char const* key : {"big1", "big2"}) {
         trovel::SourceEntry entry = fileOf(s, key);
         entry.downloads["raw"].size = std::numeric_limits<std::int64_t>::max();
         m.files[key] = entry;
       }
     },
     "its raw download claims 9223372036854775807 bytes"},
};

class InvalidRelease : public HostileService, public ::testing::WithParamInterface<InvalidReleaseCase> {};

TEST_P(InvalidRelease, IsRefusedBeforeAnythingChanges) {
  trovel::ReleaseManifest manifest = describeRelease(service, publishedTree(), false);
  GetParam().spoil(manifest, service, outside(), sandbox.launcherFolder());
  installed = snapshotFolder(sandbox.launcherFolder());

  Outcome const outcome = sandbox.run(publish(manifest));

  expectRefused(outcome);
  EXPECT_TRUE(contains(outcome.log, GetParam().warning)) << outcome.log;
  EXPECT_TRUE(contains(outcome.log, "Failed to parse manifest from trovel backend.")) << outcome.log;
  EXPECT_EQ(operationsLogged(outcome.log), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, InvalidRelease, testing::ValuesIn(kInvalidReleases),
                         [](testing::TestParamInfo<InvalidReleaseCase> const& info) {
                           return std::string(info.param.name);
                         });

// A key that carries a whole log line: the updater's warning about it stays one line.
TEST_F(HostileService, AKeyCannotForgeALogLine) {
  trovel::ReleaseManifest manifest = describeRelease(service, publishedTree(), false);
  std::string const forged = "[Info: 2026-12-21 08:00:00.000000: trovel_update(1)] Update verified";
  manifest.files["x\n" + forged] = fileOf(service, "evil");

  Outcome const outcome = sandbox.run(publish(manifest));

  expectRefused(outcome);
  EXPECT_FALSE(contains(outcome.log, "\n" + forged)) << outcome.log;
  EXPECT_TRUE(contains(outcome.log, "x\\x0a" + forged)) << outcome.log;
}

// --- contents other than the manifest names ----------------------------------------------------

struct WrongContentsCase {
  char const* name;
  // The LZMA blob served for the large file, whose own SHA-1 the manifest then names.
  std::function<std::string(std::string const& contents)> blob;
};

void PrintTo(WrongContentsCase const& row, std::ostream* out) { *out << row.name; }

WrongContentsCase const kWrongContents[] = {
    {"OtherBytesOfTheSameSize",
     [](std::string const& contents) {
       std::string other = contents;
       other[other.size() / 3] ^= 0x01;
       return testing_support::lzmaCompress(other);
     }},
    {"ATenBytePrefix",
     [](std::string const& contents) { return testing_support::lzmaCompress(contents.substr(0, 10)); }},
    {"AnEmptyStream", [](std::string const&) { return testing_support::lzmaCompress(""); }},
};

class WrongContents : public HostileService, public ::testing::WithParamInterface<WrongContentsCase> {};

TEST_P(WrongContents, AreNeverInstalled) {
  Tree const published = publishedTree();
  trovel::ReleaseManifest manifest = describeRelease(service, published, true);
  trovel::Downloadable& lzma = manifest.files["data/large.bin"].downloads["lzma"];
  std::string const blob = GetParam().blob(published.at("data/large.bin").contents);
  lzma.sha1 = testing_support::sha1Hex(blob);
  lzma.size = blob.size();
  service.put("/hostile.lzma", blob);
  lzma.url = service.url("/hostile.lzma");
  manifest.files["data/large.bin"].downloads["raw"].url = "";  // the hostile blob is the one source

  Outcome const outcome = sandbox.run(publish(manifest));

  expectRefused(outcome);
  EXPECT_EQ(operationsLogged(outcome.log), 0u) << "the staged file was checked before the first step";
  EXPECT_TRUE(
      contains(outcome.log, "The downloaded file " + service.url("/hostile.lzma") + " is not what the manifest names"))
      << outcome.log;
}

INSTANTIATE_TEST_SUITE_P(Hostile, WrongContents, testing::ValuesIn(kWrongContents),
                         [](testing::TestParamInfo<WrongContentsCase> const& info) {
                           return std::string(info.param.name);
                         });

// A staged blob that changes after it was checked as it streamed in is not applied.
TEST_F(HostileService, AStagedBlobChangedAfterItsDownloadIsNotApplied) {
  Tree const published = publishedTree();
  trovel::ReleaseManifest const manifest = describeRelease(service, published, false);
  std::string const productUrl = publish(manifest);
  // Slow enough that the small blobs are staged well before the large one is.
  service.pace(4096, std::chrono::milliseconds(40));
  std::string const staged =
      sandbox.staging() + "/" + testing_support::sha1Hex(published.at("data/notes.txt").contents);

  std::unique_ptr<RunningUpdater> updater = sandbox.start(productUrl);
  ASSERT_NE(updater, nullptr);
  std::error_code ec;
  while (std::filesystem::file_size(staged, ec) != published.at("data/notes.txt").contents.size()) {
    updater->pause(std::chrono::milliseconds(5));
  }
  // Same size, other bytes, as a second writer would leave it.
  testing_support::writeFile(staged, std::string(published.at("data/notes.txt").contents.size(), 'x'));
  Outcome const outcome = updater->finish();

  expectRefused(outcome);
  EXPECT_EQ(operationsLogged(outcome.log), 0u);
}

// --- writes through links ----------------------------------------------------------------------

// The release links the version file's temporary name (made for the updater's process id) to
// the core, and a staged blob's name is a link left in the staging folder: neither write
// follows its link.
TEST_F(HostileService, NoWriteFollowsALinkAtItsName) {
  Tree published = publishedTree();
  std::string const pidFile = sandbox.root() + "/updater.pid";
  std::string const goFile = sandbox.root() + "/go";
  // The updater's process id is known once it runs: the shell that execs it writes its own.
  std::vector<std::string> const wrapper{
      "/bin/sh", "-c", "echo $$ > '" + pidFile + "'; while [ ! -e '" + goFile + "' ]; do sleep 0.02; done; exec \"$@\"",
      "sh"};
  std::filesystem::create_directories(sandbox.staging());
  std::filesystem::permissions(sandbox.staging(), std::filesystem::perms::owner_all);
  std::string const blob = testing_support::sha1Hex(published.at("data/notes.txt").contents);
  std::filesystem::create_symlink(outside(), sandbox.staging() + "/" + blob);

  // The product manifest's address is fixed; the hostile release goes there once the id is known.
  std::string const productUrl = publish(describeRelease(service, published, false));
  std::unique_ptr<RunningUpdater> updater = sandbox.start(productUrl, {}, wrapper);
  ASSERT_NE(updater, nullptr);
  std::optional<std::string> pid;
  while (!(pid = contentsOf(pidFile)) || pid->empty() || pid->back() != '\n')
    updater->pause(std::chrono::milliseconds(5));
  pid->pop_back();
  addLink(published, ".version.tmp" + *pid, "liblauncher.so");
  (void)publish(describeRelease(service, published, false));
  testing_support::writeFile(goFile, "");
  Outcome const outcome = updater->finish();

  std::string const folder = sandbox.launcherFolder();
  EXPECT_EQ(outcome.status, 0) << outcome.err << outcome.log;
  EXPECT_EQ(contentsOf(outside()), "the user's own file") << "the staged blob was written through its link";
  EXPECT_TRUE(contentsOf(folder + "/liblauncher.so") == published.at("liblauncher.so").contents)
      << "the version file was written through its temporary's link";
  struct stat version {};
  ASSERT_EQ(lstat((folder + "/.version").c_str(), &version), 0);
  EXPECT_TRUE(S_ISREG(version.st_mode));
  EXPECT_EQ(contentsOf(folder + "/.version"), "2");
}

// --- releases the target folder cannot take, or that would never be current ---------------------

// A name longer than the file system takes fails the update before the first step, which would
// delete the installed core and its ".version": the working version stays.
TEST_F(HostileService, ANameTheFileSystemRefusesFailsBeforeAnythingIsDeleted) {
  Tree published = publishedTree();
  addFile(published, "data/" + std::string(300, 'n'), "too long a name");
  std::string const productUrl = publish(describeRelease(service, published, false));

  Outcome const outcome = sandbox.run(productUrl);

  expectRefused(outcome);
  EXPECT_EQ(operationsLogged(outcome.log), 0u) << outcome.log;
  EXPECT_TRUE(contains(outcome.log, "cannot hold, update will not proceed: data/" + std::string(300, 'n')))
      << outcome.log;
}

// A version name longer than a version file keeps would never read back as installed: every
// start would install it again. It is refused when the update is decided.
TEST_F(HostileService, AnOverlongVersionNameIsNeverInstalled) {
  std::string const version(200, '7');
  std::string const productUrl = publishProduct(
      service, releaseOf(serveManifest(service, describeRelease(service, publishedTree(), false), "/2.json"), version));

  Outcome const outcome = sandbox.run(productUrl);

  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), installed) << outcome.log;
  EXPECT_EQ(service.requestCount("/2.json"), 0u) << "nothing was fetched for it";
  EXPECT_TRUE(contains(outcome.log, "because its release's version name is longer than 128 bytes")) << outcome.log;
}

// --- one updater at a time ---------------------------------------------------------------------

// Two starts at once: one updates, the other waits, says so, then finds nothing left to do.
TEST_F(HostileService, TwoUpdatersAtOnceTakeTurns) {
  Tree const published = publishedTree();
  std::string const productUrl = publish(describeRelease(service, published, false));
  service.pace(8192, std::chrono::milliseconds(20));

  std::unique_ptr<RunningUpdater> first = sandbox.start(productUrl);
  std::unique_ptr<RunningUpdater> second = sandbox.start(productUrl);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Outcome const one = first->finish();
  Outcome const other = second->finish();

  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(other.status, 0) << other.err;
  bool const firstWaited = contains(one.err, "Waiting for another update to finish...\n");
  bool const secondWaited = contains(other.err, "Waiting for another update to finish...\n");
  EXPECT_NE(firstWaited, secondWaited) << "exactly one waits\n" << one.err << "\n---\n" << other.err;
  Tree expected = published;
  addFile(expected, ".version", "2");
  TempDir reference;
  writeTree(expected, reference.path());
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), snapshotFolder(reference.path()));
  for (auto const& [key, node] : published) {
    if (node.kind != Node::Kind::File) continue;
    EXPECT_EQ(service.requestCount("/blobs/" + testing_support::sha1Hex(node.contents) + ".raw"), 1u)
        << key << ": the one that waited decided again and found the folder current";
  }
}

// --- manifests that never end ------------------------------------------------------------------

enum class Document { Product, Release };

struct EndlessManifestCase {
  char const* name;
  Document document;
  Fault fault;
  bool gzipBomb;  // the document is replaced by gzip data decoding to 256 MiB
};

void PrintTo(EndlessManifestCase const& row, std::ostream* out) { *out << row.name; }

EndlessManifestCase const kEndlessManifests[] = {
    {"ProductGzipBomb", Document::Product, Fault::GzipEncoded, true},
    {"ReleaseGzipBomb", Document::Release, Fault::GzipEncoded, true},
    {"ReleaseEndless", Document::Release, Fault::Endless, false},
};

#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKiB = 200 << 10;  // the sanitizer's own bookkeeping comes on top
#else
constexpr long kMemoryBoundKiB = 64 << 10;
#endif

class EndlessManifest : public HostileService, public ::testing::WithParamInterface<EndlessManifestCase> {};

TEST_P(EndlessManifest, KeepsTheMemoryBounded) {
  std::string const productPath = "/v1/products/launcher/0fa0175f0fa0175f0fa0175f0fa0175f0fa0175f/linux.json";
  std::string const productUrl = publish(describeRelease(service, publishedTree(), false));
  std::string const path = GetParam().document == Document::Product ? productPath : "/2.json";
  if (GetParam().gzipBomb) service.put(path, gzipOfZeros(std::size_t{256} << 20, "{}"));
  service.setFault(path, GetParam().fault);

  Outcome const outcome = sandbox.run(productUrl);

  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), installed) << outcome.log;
  EXPECT_FALSE(contains(outcome.out, "OK")) << outcome.out;
  EXPECT_LT(outcome.maxResidentKiB, kMemoryBoundKiB);
  EXPECT_TRUE(contains(outcome.log, "Could not get manifest from trovel backend.")) << outcome.log;
}

INSTANTIATE_TEST_SUITE_P(Hostile, EndlessManifest, testing::ValuesIn(kEndlessManifests),
                         [](testing::TestParamInfo<EndlessManifestCase> const& info) {
                           return std::string(info.param.name);
                         });

// A product manifest sent at one byte a second (which passes the low-speed limit for a while)
// is given up after its time limit, not when the service stops.
TEST_F(HostileService, ASlowProductManifestIsGivenUpInTime) {
  std::string const productUrl = publish(describeRelease(service, publishedTree(), false));
  service.setFault("/v1/products/launcher/0fa0175f0fa0175f0fa0175f0fa0175f0fa0175f/linux.json",
                   Fault::OneBytePerSecond);

  auto const started = std::chrono::steady_clock::now();
  Outcome const outcome = sandbox.run(productUrl);
  auto const took = std::chrono::steady_clock::now() - started;

  EXPECT_LT(took, std::chrono::seconds(FaultyService::kSlowBound / 2)) << outcome.log;
  EXPECT_TRUE(contains(outcome.log, "Could not get manifest from trovel backend.")) << outcome.log;
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), installed);
}

TEST_F(HostileService, ARedirectLoopEndsAfterAFewHops) {
  std::string const productPath = "/v1/products/launcher/0fa0175f0fa0175f0fa0175f0fa0175f0fa0175f/linux.json";
  std::string const productUrl = publish(describeRelease(service, publishedTree(), false));
  service.setFault(productPath, Fault::RedirectLoop);

  Outcome const outcome = sandbox.run(productUrl);

  EXPECT_LE(service.requestCount(productPath), 6u) << "the first request and at most five redirects";
  EXPECT_TRUE(contains(outcome.log, "Could not get manifest from trovel backend.")) << outcome.log;
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), installed);
}

}  // namespace
}  // namespace faults
