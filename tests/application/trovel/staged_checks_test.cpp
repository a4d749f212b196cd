// The staged blobs are checked on a pool of threads while other downloads go on. Among many, a
// blob that cannot give its file stops the update with the message that names it (the first in
// download order when several fail), and no step changes the folder.
#include "application/tasks/staged_checks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "update_fixture.h"

namespace update_testing {
namespace {

constexpr int kFiles = 40;

std::string nameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.txt", i);
  return name;
}

// Sizes that differ a lot, so that the checks end out of their order.
std::string contentsOf(int i) { return text(static_cast<std::size_t>(2000 + (i % 7) * 60000 + i * 37), i); }

struct BadBlobRow {
  char const* name;
  std::vector<int> corrupt;  // the files whose LZMA blob, cut short, matches its SHA-1
  int named;                 // the one the message names
};

void PrintTo(BadBlobRow const& row, std::ostream* out) { *out << row.name; }

class StagedChecksTest : public UpdateTest, public ::testing::WithParamInterface<BadBlobRow> {};

TEST_P(StagedChecksTest, AFailingBlobAmongManyStopsTheUpdateBeforeAnyStep) {
  BadBlobRow const& row = GetParam();
  Tree installed(dir / "target");
  installed.file("old.txt", "deleted by the first step").file(nameOf(3), "replaced by the release");
  auto const before = snapshotFolder(installed.root);
  start();
  ReleaseBuilder release(server, Blobs::Lzma);
  for (int i = 0; i < kFiles; ++i) release.addFile(nameOf(i), contentsOf(i));
  for (int i : row.corrupt) {
    std::string const whole = lzmaCompress(contentsOf(i), LzmaWriter::Sdk);
    std::string const blob = whole.substr(0, whole.size() * 2 / 3);
    std::string const url = "/bad/" + nameOf(i);
    server.put(url, blob);
    auto& lzma = release.manifest.files[nameOf(i)].downloads["lzma"];
    lzma.sha1 = sha1Hex(blob);
    lzma.size = blob.size();
    lzma.url = server.url(url);
  }
  PublishedManifest const manifest = release.publish("/release.json");

  EXPECT_FALSE(update({entryFor(manifest)}));

  EXPECT_EQ(log.count("is not what the manifest names"), 1u);
  EXPECT_EQ(log.count("The downloaded file " + server.url("/bad/" + nameOf(row.named)) +
                      " is not what the manifest names (" + std::strerror(ENODATA) + "), update will not proceed."),
            1u);
  for (char const* step : {"DeleteFile(", "Decompress(", "CopyFile("}) EXPECT_EQ(log.count(step), 0u) << step;
  EXPECT_EQ(snapshotFolder(installed.root), before) << "no step ran";
  EXPECT_EQ(stdoutText, "");
  // Their SHA-1 matched: no blob was asked for twice.
  std::set<std::string> asked;
  for (auto const& request : server.requests()) EXPECT_TRUE(asked.insert(request).second) << request;
}

// An interrupted run leaves LZMA blobs its checks decoded in place: the next run takes each one
// that holds its file's contents as it is, and downloads again one whose decoded bytes are wrong.
TEST_F(UpdateTest, LzmaBlobsDecodedByAnInterruptedRunAreNeitherDownloadedNorDecodedAgain) {
  start();
  ReleaseBuilder release(server, Blobs::Lzma);
  for (int i = 0; i < kFiles; ++i) release.addFile(nameOf(i), contentsOf(i));
  PublishedManifest const manifest = release.publish("/release.json");
  ASSERT_EQ(::mkdir((dir / "staging").c_str(), 0700), 0);
  for (int i = 0; i < kFiles; i += 5) {
    std::string decoded = contentsOf(i);
    if (i == 5) decoded[decoded.size() / 2] ^= 1;
    testing_support::writeFile(dir / "staging/" + sha1Hex(contentsOf(i)), decoded);
  }

  ASSERT_TRUE(update({entryFor(manifest)}));

  Tree wanted(dir / "wanted");
  for (int i = 0; i < kFiles; ++i) wanted.file(nameOf(i), contentsOf(i));
  EXPECT_EQ(snapshotFolder(dir / "target"), snapshotFolder(wanted.root));
  for (int i = 0; i < kFiles; ++i) {
    std::string const url = release.manifest.files[nameOf(i)].downloads["lzma"].url;
    std::size_t const asked = server.requestCount(url.substr(url.find("/blobs/")));
    EXPECT_EQ(asked, i % 5 == 0 && i != 5 ? 0u : 1u) << nameOf(i);
  }
  EXPECT_EQ(log.count("is staged and decoded already"), static_cast<std::size_t>(kFiles / 5 - 1));
}

INSTANTIATE_TEST_SUITE_P(Blobs, StagedChecksTest,
                         ::testing::Values(BadBlobRow{"the_first", {0}, 0}, BadBlobRow{"one_in_the_middle", {23}, 23},
                                           BadBlobRow{"the_last", {kFiles - 1}, kFiles - 1},
                                           BadBlobRow{"two_the_earlier_named", {31, 7}, 7},
                                           BadBlobRow{"every_fifth", {4, 9, 14, 19, 24, 29, 34, 39}, 4}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace update_testing
