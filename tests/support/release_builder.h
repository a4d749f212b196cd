// Releases for tests of the update engine: a release manifest built from a real folder (or
// entry by entry), its blobs raw and LZMA-alone, and an HTTP server on 127.0.0.1 that serves
// them from memory.
//
//     testing_support::BlobServer server;
//     ASSERT_TRUE(server.start());
//     testing_support::ReleaseBuilder release(server);
//     release.addFolder(source.path());                  // files, directories, links
//     auto published = release.publish("/release.json");  // manifest served, blobs too
//     // published.url / published.sha1 name the manifest, as an update entry does
//     EXPECT_EQ(snapshotFolder(target), snapshotFolder(source.path()));
//
// The manifest is written through the engine's own registered types. Link with
// test_release_builder. Not thread-safe except where a comment says so.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_test_server.h"
#include "trovel/manifests.h"

namespace testing_support {

// Who writes an LZMA-alone stream.
enum class LzmaWriter {
  Sdk,         // the SDK encoder: size in the header, no end mark
  SdkEndMark,  // the SDK encoder: size unknown, end mark
  Xz,          // `xz --format=lzma`: size unknown, end mark
  LzmaAlone,   // `lzma_alone e`: size in the header, no end mark
};

// The SHA-1 of `bytes` as 40 lowercase hexadecimal digits, from OpenSSL, so that releases do
// not depend on the hashing under test.
[[nodiscard]] std::string sha1Hex(std::string const& bytes);

// The LZMA-alone form of `data`; empty and a test failure when the writer fails.
[[nodiscard]] std::string lzmaCompress(std::string const& data, LzmaWriter writer = LzmaWriter::Sdk);

// An HTTP server on 127.0.0.1 answering GET for every document put on it, 404 otherwise.
// Documents may be put or replaced at any time, also while requests arrive (put is
// thread-safe).
class BlobServer {
 public:
  BlobServer();

  // Routes of the test's own, matched before the documents, must be registered on http()
  // before start().
  [[nodiscard]] bool start();
  void put(std::string const& urlPath, std::string body);
  [[nodiscard]] std::string url(std::string_view urlPath) const { return server.url(urlPath); }

  // Requests received for `urlPath`.
  [[nodiscard]] std::size_t requestCount(std::string_view urlPath) const { return server.requestCount(urlPath); }
  [[nodiscard]] std::vector<std::string> requests() const { return server.requests(); }
  HttpTestServer& http() { return server; }

 private:
  mutable std::mutex mutex;
  std::map<std::string, std::string> documents;  // guarded by `mutex`
  // Last, so that it stops serving before the documents its handler reads are destroyed.
  HttpTestServer server;
};

// Which downloads a file of the release offers.
enum class Blobs {
  Raw,   // the file itself
  Lzma,  // only the LZMA-alone blob can be fetched (the raw entry carries no address)
  Both,  // both; the engine takes the smaller one
};

// Where a published manifest is, as an update entry names it.
struct PublishedManifest {
  std::string url;
  std::string sha1;
  std::string text;
};

class ReleaseBuilder {
 public:
  // Blobs are served under "/blobs/<sha1>.raw" and "/blobs/<sha1>.lzma".
  explicit ReleaseBuilder(BlobServer& server, Blobs blobs = Blobs::Raw, LzmaWriter writer = LzmaWriter::Sdk);

  // Every entry below `folder`: regular files (contents and executable bit), every directory
  // (so empty ones are kept), links (their target as written). Anything else fails the test.
  void addFolder(std::string const& folder);
  // Single entries under the manifest key `key` ("a/b.txt").
  void addFile(std::string const& key, std::string const& contents, bool executable = false);
  void addDirectory(std::string const& key);
  void addLink(std::string const& key, std::string const& target);

  // URL path of the blob served for `contents` in `compression` ("raw" or "lzma").
  [[nodiscard]] static std::string blobPath(std::string const& contents, std::string const& compression);

  // Serializes the manifest, serves it at `urlPath` and returns where it is.
  [[nodiscard]] PublishedManifest publish(std::string const& urlPath);

  // The manifest so far; tests may edit it before publish().
  trovel::ReleaseManifest manifest;

  Blobs blobs;
  LzmaWriter writer;

 private:
  BlobServer& server;
};

// One line per entry below `folder`, keyed by its relative path: "dir", "link -> <target>", or
// "file <x|-> <size> <SHA-1>". Equal snapshots mean equal trees: contents, executable bits,
// links and empty directories.
[[nodiscard]] std::map<std::string, std::string> snapshotFolder(std::string const& folder);

}  // namespace testing_support
