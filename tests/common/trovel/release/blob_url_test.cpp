/*
 * Builds addresses from a URL and the two SHA-1 texts of a blob, and checks that the same two
 * texts give the URL back byte for byte. A table of awkward URLs is built both alone and through
 * one blob_url::recent, which carries over from row to row. A second test mixes many URL shapes
 * through one such object, and the last one settles which addresses count as equal.
 */
#include "trovel/blob_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovel {
namespace {

// Two different texts of 40 digits, so a URL restored with the wrong one of the two cannot pass
// the comparison.
constexpr char kBlob[] = "4a84889748fa41eda35f9b5ab83ec59728d0b8d3";
constexpr char kContents[] = "5905aebda1804eeb1e9dc7151c56c06525457ebf";

struct Row {
  char const* name;
  std::string url;
  std::string blob;
  std::string contents;
};

// The last row passes its lengths to std::string because the bytes hold a NUL: "h\0/\xff" with
// length 4 keeps all four bytes, where a plain C string would end after "h".
std::vector<Row> const kRows = {
    {"named after the blob", std::string("https://cdn.example/blobs/") + kBlob, kBlob, kContents},
    {"named after the contents", std::string("https://cdn.example/blobs/") + kContents + ".lzma", kBlob, kContents},
    {"named after neither", "https://cdn.example/latest/file.bin", kBlob, kContents},
    {"both, the blob's last", std::string("https://h/") + kContents + "/" + kBlob + "?x=1", kBlob, kContents},
    {"both, the contents' last", std::string("https://h/") + kBlob + "/" + kContents, kBlob, kContents},
    {"the name twice", std::string("https://h/") + kBlob + "/" + kBlob, kBlob, kContents},
    {"the whole address is the name", kBlob, kBlob, kContents},
    {"no SHA-1 texts", "https://h/a", "", ""},
    {"texts that are no digest", "https://example.invalid/a.raw", "a-raw", "a"},
    {"an empty address", "", kBlob, kContents},
    {"bytes of any value", std::string("h\0/\xff", 4) + kBlob + std::string("\0", 1), kBlob, kContents},
};

TEST(BlobUrl, GivesBackEveryAddressAsWritten) {
  blob_url::recent shared;
  for (Row const& row : kRows) {
    blob_url const alone(row.url, row.blob, row.contents);
    blob_url const sharing(row.url, row.blob, row.contents, &shared);
    EXPECT_EQ(alone.text(row.blob, row.contents), row.url) << row.name;
    EXPECT_EQ(sharing.text(row.blob, row.contents), row.url) << row.name;
    // How an address was built does not count for equality, only what it stands for.
    EXPECT_TRUE(alone == sharing) << row.name;
  }
}

// More shapes than `recent` keeps, interleaved, each address built from its neighbours' shapes:
// a shared shape must never give an address the texts of another.
TEST(BlobUrl, AddressesOfManyShapesThroughOneRecentStayTheirOwn) {
  std::vector<std::string> const prefixes = {"https://a/", "https://b/", "https://c/x/", "https://d/",
                                             "https://e/", "https://a/y/", ""};
  std::vector<std::string> const suffixes = {"", ".lzma", "?v=2"};
  blob_url::recent shared;
  std::vector<std::pair<blob_url, std::string>> built;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t p = 0; p < prefixes.size(); ++p) {
      for (std::size_t s = 0; s < suffixes.size(); ++s) {
        // Flips with each round, so a prefix and suffix named after the contents in round 0 come
        // back named after the blob in round 1. Prefix 0 with suffix 0 gives 0, 1, 2: contents,
        // blob, contents.
        bool const byContents = (p + s + static_cast<std::size_t>(round)) % 2 == 0;
        std::string const url = prefixes[p] + (byContents ? kContents : kBlob) + suffixes[s];
        built.emplace_back(blob_url(url, kBlob, kContents, &shared), url);
      }
    }
  }
  // Checked only after all 7 * 3 * 3 = 63 addresses exist, so a later one that changed an earlier
  // one would show.
  for (auto const& [address, url] : built) EXPECT_EQ(address.text(kBlob, kContents), url);
}

TEST(BlobUrl, EqualForTheSameAddressOnly) {
  blob_url::recent shared;
  std::string const url = std::string("https://h/") + kBlob;
  blob_url const a(url, kBlob, kContents, &shared);
  EXPECT_TRUE(a == blob_url(url, kBlob, kContents));
  EXPECT_FALSE(a == blob_url(url + "x", kBlob, kContents, &shared));
  EXPECT_FALSE(a == blob_url(std::string("https://i/") + kBlob, kBlob, kContents, &shared));
  // The same text named after the contents is another address for other SHA-1s.
  EXPECT_FALSE(a == blob_url(url, "other", kBlob, &shared));
  EXPECT_FALSE(a == blob_url());
  EXPECT_TRUE(blob_url() == blob_url());
  EXPECT_TRUE(blob_url().empty());
  EXPECT_EQ(blob_url().text(kBlob, kContents), "");
}

}  // namespace
}  // namespace trovel
