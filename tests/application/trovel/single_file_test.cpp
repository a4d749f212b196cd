/*
 * Fetches one file of a published release through trovelGetSingleFile and checks what lands at the
 * destination, which blobs were requested, and what was reported or logged. A test starts the
 * fixture, publishes a manifest with ReleaseBuilder, turns it into an entry with entryFor and
 * passes that to fetch(). Faults are planted in the entry, in the manifest before it is published,
 * or in the blob the server holds afterwards. One server serves a whole test, so the loops work
 * with count differences or fresh paths.
 */
#include "application/tasks/trovel_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_fixture.h"

namespace update_testing {
namespace {

using testing_support::PublishedManifest;
using testing_support::readFile;
using testing_support::sha1Hex;

class SingleFileTest : public UpdateTest {
 protected:
  // Without a recorder both callbacks are passed as null, so the failure tests also run
  // trovelGetSingleFile with nobody listening.
  bool fetch(UpdateEntry const& entry, std::string const& file, Recorder* recorder = nullptr,
             UpdateAbortCallback abort = nullptr) {
    return trovelGetSingleFile(fs, *queue, entry, path::fromUnixyPath(file), destination(),
                               recorder ? recorder->progressCallback() : nullptr,
                               recorder ? recorder->statusCallback() : nullptr, std::move(abort));
  }
  path destination() const { return path::fromUnixyPath(dir / "fetched"); }
  std::string fetched() const { return dir / "fetched"; }
};

TEST_F(SingleFileTest, WritesTheFileItselfFromItsSmallestSource) {
  std::string const compressible = text(200000, 1);
  std::string const incompressible = noise(100000, 2);
  struct Row {
    char const* name;
    Blobs blobs;
    LzmaWriter writer;
    std::string const* contents;
    char const* expectedBlob;  // the one asked for
  };
  // Text shrinks under LZMA and noise does not, so with both blobs on offer the first contents
  // must come from the LZMA blob and the second from the raw one. The LZMA-only rows repeat the
  // same contents for three encoders.
  Row const rows[] = {
      {"raw only", Blobs::Raw, LzmaWriter::Sdk, &compressible, "raw"},
      {"lzma only, sdk", Blobs::Lzma, LzmaWriter::Sdk, &compressible, "lzma"},
      {"lzma only, xz", Blobs::Lzma, LzmaWriter::Xz, &compressible, "lzma"},
      {"lzma only, lzma_alone", Blobs::Lzma, LzmaWriter::LzmaAlone, &compressible, "lzma"},
      {"both, lzma smaller", Blobs::Both, LzmaWriter::Sdk, &compressible, "lzma"},
      {"both, raw smaller", Blobs::Both, LzmaWriter::Sdk, &incompressible, "raw"},
  };
  start();
  int n = 0;
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseBuilder release(server, row.blobs, row.writer);
    release.addFile("other.txt", "not this one");
    release.addFile("dir/wanted.bin", *row.contents, true);
    PublishedManifest const manifest = release.publish("/release" + std::to_string(++n) + ".json");
    // The blob path depends on contents and kind, not on the row, so requests add up across rows:
    // the second LZMA row already starts at 1. The difference taken below counts this row's fetch
    // alone.
    std::size_t const before = server.requestCount(ReleaseBuilder::blobPath(*row.contents, row.expectedBlob));
    Recorder recorder;

    ASSERT_TRUE(fetch(entryFor(manifest), "dir/wanted.bin", &recorder));

    EXPECT_EQ(sha1Hex(readFile(fetched())), sha1Hex(*row.contents));
    EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath(*row.contents, row.expectedBlob)) - before, 1u);
    EXPECT_EQ(recorder.status, (std::vector<std::string>{"Downloading manifest", "Downloading dir/wanted.bin"}));
    // Three reports are the least that can hold the values checked next: 0 first, 10 somewhere and
    // 100 last. The check ends the test on failure because front() and back() need a non-empty
    // vector.
    ASSERT_GE(recorder.progress.size(), 3u);
    EXPECT_EQ(recorder.progress.front(), 0.0);
    EXPECT_NE(std::find(recorder.progress.begin(), recorder.progress.end(), 10.0), recorder.progress.end());
    EXPECT_DOUBLE_EQ(recorder.progress.back(), 100.0);
    for (double value : recorder.progress) EXPECT_TRUE(value >= 0.0 && value <= 100.0) << value;
  }
  EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath("not this one", "raw")), 0u);
}

struct FailureRow {
  char const* name;
  char const* file;  // requested
  bool manifestFails;
  bool blobFails;
  bool unknownSource;
  int abortFrom;  // 0: never
  char const* severity;
  std::string message;   // the start of the message (paths as the log shows them)
  std::size_t requests;  // of any document
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name; without it the
// parameter would be printed as raw bytes.
void PrintTo(FailureRow const& row, std::ostream* out) { *out << row.name; }

class SingleFileFailureTest : public SingleFileTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(SingleFileFailureTest, FailsWithItsMessage) {
  FailureRow const& row = GetParam();
  start();
  ReleaseBuilder release(server);
  release.addFile("present.txt", "present");
  release.addDirectory("folder");
  if (row.unknownSource) {
    // Only a download of a kind the engine cannot use.
    trovel::SourceEntry entry;
    // The raw entry states the file's hash and its 6 bytes but is given no URL, and the entry that
    // has a URL is of kind zip. The manifest still loads, so the failure comes after one request,
    // when a download has to be built.
    entry.downloads["raw"] = {};
    entry.downloads["raw"].sha1 = sha1Hex("zipped");
    entry.downloads["raw"].size = 6;
    entry.downloads["zip"] = {};
    entry.downloads["zip"].sha1 = sha1Hex("z");
    entry.downloads["zip"].size = 1;
    entry.downloads["zip"].url = server.url("/zip");
    release.manifest.files["zipped.txt"] = entry;
  }
  PublishedManifest const manifest = release.publish("/release.json");
  UpdateEntry entry = entryFor(manifest);
  if (row.manifestFails) entry.manifestSha1 = sha1Hex("other");
  // Put after publishing, this replaces the good blob under its path while the manifest keeps the
  // right SHA-1. The blob is then asked for four times, which with the manifest makes the 5
  // requests of that row.
  if (row.blobFails) server.put(ReleaseBuilder::blobPath("present", "raw"), "tampered");
  AbortAfter abort(row.abortFrom);

  EXPECT_FALSE(fetch(entry, row.file, nullptr, abort.callback()));

  std::string const& message = row.message;
  auto const logged = log.messages(row.severity);
  // The rows exist before the server runs, so a row can give just the beginning of a message that
  // continues with the server's URL; hence the prefix match.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](std::string const& m) { return m.rfind(message, 0) == 0; }))
      << message;
  EXPECT_EQ(server.requests().size(), row.requests);
  if (!row.blobFails) {
    EXPECT_FALSE(exists(fetched()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SingleFileFailureTest,
    ::testing::Values(FailureRow{"abort_at_the_start", "present.txt", false, false, false, 1, "Warning",
                                 "User requested to abort trovel single file update before it started", 0},
                      FailureRow{"abort_after_the_manifest", "present.txt", false, false, false, 2, "Warning",
                                 "User requested to abort trovel single file update after downloading manifest", 1},
                      FailureRow{"abort_before_the_file", "present.txt", false, false, false, 3, "Warning",
                                 "User requested to abort trovel single file update before downloading target file", 1},
                      FailureRow{"manifest_fails_its_check", "present.txt", true, false, false, 0, "Error",
                                 "Could not get manifest from trovel backend.\n", 4},
                      FailureRow{"file_not_in_the_manifest", "absent.txt", false, false, false, 0, "Error",
                                 "The manifest does not contain the requested file (/.../absent.txt).\n", 1},
                      FailureRow{"a_directory_is_no_file", "folder", false, false, false, 0, "Error",
                                 "The manifest does not contain the requested file (/.../folder).\n", 1},
                      FailureRow{"no_usable_source", "zipped.txt", false, false, true, 0, "Error",
                                 "Could not construct download object for http://127.0.0.1", 1},
                      FailureRow{"blob_never_matches", "present.txt", false, true, false, 0, "Error",
                                 "The requested file (/.../present.txt) has failed to download to /.../fetched\n", 5}),
    [](auto const& info) { return std::string(info.param.name); });

// An LZMA blob whose own SHA-1 matches the manifest but which decodes to other contents than
// the file's: the fetch fails after every try.
TEST_F(SingleFileTest, AnLzmaBlobDecodingToOtherContentsFails) {
  std::string const contents = text(50000, 3);
  std::string other = contents;
  other[other.size() / 2] ^= 0x01;
  struct Row {
    char const* name;
    std::string decoded;
  };
  Row const rows[] = {{"other bytes of the same size", other}, {"a prefix", contents.substr(0, 10)}, {"nothing", ""}};
  start();
  int n = 0;
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseBuilder release(server, Blobs::Lzma);
    release.addFile("wanted.bin", contents);
    std::string const blob = testing_support::lzmaCompress(row.decoded);
    // A path per row lets the request count below start from zero.
    std::string const blobPath = "/hostile" + std::to_string(++n) + ".lzma";
    server.put(blobPath, blob);
    // Hash, size and URL are set to the substituted blob's own, so the check of the downloaded
    // bytes passes and it is the decoded contents that differ from the file's hash.
    auto& lzma = release.manifest.files["wanted.bin"].downloads["lzma"];
    lzma.sha1 = sha1Hex(blob);
    lzma.size = blob.size();
    lzma.url = server.url(blobPath);
    PublishedManifest const manifest = release.publish("/hostile" + std::to_string(n) + ".json");

    EXPECT_FALSE(fetch(entryFor(manifest), "wanted.bin"));
    EXPECT_EQ(server.requestCount(blobPath), 4u) << "the first try and three more";
  }
}

}  // namespace
}  // namespace update_testing
