/*
 * Checks the rules that turn addresses, channels and digests into places in the service folder.
 * These are pure functions on text, so tables and fixed strings suffice and no file is touched.
 * Where the bootstrap computes the same address itself, the two results are compared directly.
 */
#include "tools/publish/service_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/publish/publisher.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace {

struct UrlCase {
  char const* url;
  char const* path;  // null: no service path
};

// Query and fragment are dropped and escapes are decoded before the segments are judged, so
// "%2e%2e" is refused just like "..". An escaped slash, a broken escape and an empty segment are
// refused as well.
UrlCase const kUrlCases[] = {
    {"https://updates.example/v1/products/launcher/abc/linux.json", "v1/products/launcher/abc/linux.json"},
    {"http://127.0.0.1:8080/linux.json", "linux.json"},
    {"https://host/a/b.json?token=1#part", "a/b.json"},
    {"https://host/with%20blank/x%2Ejson", "with blank/x.json"},
    {"https://host/", nullptr},
    {"https://host", nullptr},
    {"https://host/a//b.json", nullptr},
    {"https://host/a/../b.json", nullptr},
    {"https://host/a/%2e%2e/b.json", nullptr},
    {"https://host/a/./b.json", nullptr},
    {"https://host/a%2Fb.json", nullptr},
    {"https://host/a%zzb.json", nullptr},
    {"https://host/a%2", nullptr},
    {"ftp://host/a.json", nullptr},
    {"https:///a.json", nullptr},
    {"/just/a/path.json", nullptr},
};

TEST(ServiceLayout, TheProductManifestSitsAtThePathOfItsAddress) {
  for (UrlCase const& row : kUrlCases) {
    std::optional<orvane::filesystem::path> const path = publish::servicePathOfUrl(row.url);
    if (row.path == nullptr) {
      // The message reads `path` only when the check fails, which is just when it holds a value.
      EXPECT_FALSE(path) << row.url << " gave " << path->toUnixyPath();
    } else {
      ASSERT_TRUE(path) << row.url;
      EXPECT_EQ(path->toUnixyPath(), row.path) << row.url;
      // The path has to be relative, so that it can be joined to a service folder.
      EXPECT_TRUE(path->root.empty()) << row.url;
    }
  }
}

TEST(ServiceLayout, AChannelManifestSitsWhereTheBootstrapLooksForIt) {
  std::string const url = "https://updates.example/v1/products/launcher/abc/linux.json";
  // The bootstrap reads the default address for "release" and derives every other channel's.
  EXPECT_EQ(publish::productManifestPath(url, ""), "v1/products/launcher/abc/linux.json");
  EXPECT_EQ(publish::productManifestPath(url, "release"), "v1/products/launcher/abc/linux.json");
  // The digest takes the place of the folder "abc". Its text joins the product, the file name
  // without its extension, and the channel.
  std::string const digest = trovel::SHA1::from_string("launcher_linux_beta");
  EXPECT_EQ(publish::productManifestPath(url, "beta"), "v1/products/launcher/" + digest + "/linux.json");
  EXPECT_EQ(publish::productManifestUrl(url, "beta"), trovel::getManifestUrlForChannel("launcher", url, "beta"));
}

TEST(ServiceLayout, BlobAddressesJoinTheBaseWithOneSlash) {
  std::string const sha1 = "0123456789abcdef0123456789abcdef01234567";
  std::string const expected = "http://h:1/s/objects/01/" + sha1;
  EXPECT_EQ(publish::blobUrl("http://h:1/s", sha1), expected);
  EXPECT_EQ(publish::blobUrl("http://h:1/s/", sha1), expected);
  EXPECT_EQ(publish::blobUrl("http://h:1/s//", sha1), expected);
  EXPECT_EQ(publish::blobPath(sha1).toUnixyPath(), "objects/01/" + sha1);
}

TEST(ServiceLayout, TheSha1RecordIsWhatSha1sumChecks) {
  std::string const sha1 = trovel::SHA1::from_string("x");
  std::string const record = publish::sha1RecordText(sha1, "linux.json");
  EXPECT_EQ(record, sha1 + "  linux.json\n");
  EXPECT_EQ(publish::parseSha1Record(record), sha1);
  EXPECT_EQ(publish::sha1RecordPath(orvane::filesystem::path::fromUnixyPath("a/linux.json")).toUnixyPath(),
            "a/linux.json.sha1");
  EXPECT_FALSE(publish::parseSha1Record("nonsense"));
  // Length and layout are right here, so only the digits can be the reason for refusal.
  EXPECT_FALSE(publish::parseSha1Record(std::string(40, 'G') + "  linux.json\n"));
}

TEST(ServiceLayout, Sha1TextsAreFortyLowercaseHexDigits) {
  EXPECT_TRUE(publish::isSha1Text(std::string(40, 'a')));
  EXPECT_FALSE(publish::isSha1Text(std::string(40, 'A')));
  EXPECT_FALSE(publish::isSha1Text(std::string(39, 'a')));
  EXPECT_FALSE(publish::isSha1Text(std::string(41, 'a')));
  // With the slash the text has 40 characters, so a check of the length alone would let it
  // through.
  EXPECT_FALSE(publish::isSha1Text(std::string(39, 'a') + "/"));
}

}  // namespace
