/*
 * Runs the download handlers against a test HTTP server and checks three things: how the request
 * finished, how many requests the server saw, and what bytes ended up on disk or in memory. A test
 * registers its bodies or routes, calls start(), and then sends requests through the fixture's
 * queue, waiting for each to finish. Handlers that a test wants to inspect are kept in a shared
 * pointer, so their attempts counter can be read afterwards. A download that keeps failing shows
 * as four requests and attempts at 3: the first try plus three retries.
 */
#include "application/tasks/download_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update_fixture.h"

namespace update_testing {
namespace {

using orvane::net::NetRequest;
using orvane::net::NetResult;
using testing_support::lzmaCompress;
using testing_support::readFile;
using testing_support::sha1Hex;

class DownloadHandlerTest : public UpdateTest {
 protected:
  // Runs `handler` on a request for `urlPath` and returns the finished request.
  std::shared_ptr<NetRequest> fetch(std::string const& urlPath, std::shared_ptr<orvane::net::NetHandler> handler) {
    auto request = std::make_shared<NetRequest>(server.url(urlPath));
    request->setHandler(std::move(handler));
    // A future can be taken from done only once, so the request that fetch returns can be
    // inspected but not waited on again.
    std::future<void> done = request->done.get_future();
    queue->queue_action(request);
    // There is no timeout: a request that never completes hangs the test instead of failing it.
    // The outcome is read from the request's result, not from the future.
    done.wait();
    return request;
  }

  // Answers the n-th request (from 0) for `urlPath` with bodies[min(n, last)].
  void serveInTurn(std::string const& urlPath, std::vector<std::string> bodies) {
    // The route outlives this call and may be copied, so the count lives on the heap and every
    // copy shares it. It is atomic because httplib answers on worker threads.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    server.http().routes().Get(urlPath, [bodies, served](httplib::Request const&, httplib::Response& response) {
      std::size_t const n = (*served)++;
      // With two bodies, requests 0 and 1 get the first and second, and request 5 gets min(5, 1),
      // the second again. The list must not be empty, since size() - 1 would then wrap around and
      // no longer bound the index.
      response.set_content(bodies[std::min(n, bodies.size() - 1)], "application/octet-stream");
    });
  }

  std::string file(std::string const& name) const { return dir / name; }
  path filePath(std::string const& name) const { return path::fromUnixyPath(file(name)); }
};

// Records what a handler reports. The callback holds a pointer to this object, so declare the log
// before the handler and keep it alive until the request is done. The tests read the fields
// without the lock, after that point. The totals start at -1, so a callback that never ran differs
// from one that reported 0 bytes.
struct ProgressLog {
  std::mutex mutex;
  std::vector<int> indices;
  std::int64_t lastDone = -1;
  std::int64_t lastTotal = -1;

  DownloadProgressCallback callback() {
    return [this](int index, std::int64_t done, std::int64_t total) {
      std::lock_guard lock(mutex);
      indices.push_back(index);
      lastDone = done;
      lastTotal = total;
    };
  }
};

TEST_F(DownloadHandlerTest, SavesARawBlobAndReportsProgressUnderItsIndex) {
  std::string const body = noise(300000, 1);
  server.put("/blob", body);
  start();
  ProgressLog progress;
  // Index 7 would expose a handler that reports a fixed 0. The size limit equals the body's
  // length, so reaching the limit exactly must still count as success.
  auto handler = std::make_shared<TrovelDownloadHandler>(fs, sha1Hex(body), filePath("out"), 7, progress.callback(),
                                                         false, body.size());
  auto const request = fetch("/blob", handler);

  EXPECT_EQ(request->result, NetResult::Success);
  EXPECT_EQ(sha1Hex(readFile(file("out"))), sha1Hex(body));
  EXPECT_EQ(server.requestCount("/blob"), 1u);
  // attempts counts retries, not requests: one successful request leaves it at 0.
  EXPECT_EQ(handler->attempts, 0);
  // all_of is true for an empty range, so without this check a handler that reports nothing would
  // pass the next line.
  ASSERT_FALSE(progress.indices.empty());
  EXPECT_TRUE(std::all_of(progress.indices.begin(), progress.indices.end(), [](int i) { return i == 7; }));
  EXPECT_EQ(progress.lastDone, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(progress.lastTotal, static_cast<std::int64_t>(body.size()));
}

TEST_F(DownloadHandlerTest, AnEmptyBodyWithTheEmptyDigestGivesAnEmptyFile) {
  server.put("/empty", "");
  start();
  auto const request =
      fetch("/empty", std::make_shared<TrovelDownloadHandler>(fs, sha1Hex(""), filePath("out"), 0, nullptr, false, 0));
  EXPECT_EQ(request->result, NetResult::Success);
  // The file has to be created even though no byte arrives to be written, so its existence is
  // checked apart from its contents.
  ASSERT_TRUE(exists(file("out")));
  EXPECT_EQ(readFile(file("out")), "");
}

TEST_F(DownloadHandlerTest, AWrongDigestIsTriedFourTimesAndTheFileHoldsOnlyTheLastAttempt) {
  // Attempts of falling length, so that leftovers of an earlier attempt would show.
  serveInTurn("/blob", {std::string(5000, 'a'), std::string(4000, 'b'), std::string(3000, 'c'), "last attempt"});
  start();
  auto handler = std::make_shared<TrovelDownloadHandler>(fs, sha1Hex("wanted"), filePath("out"), 0, nullptr, false);
  auto const request = fetch("/blob", handler);

  EXPECT_EQ(request->result, NetResult::Failed);
  EXPECT_EQ(server.requestCount("/blob"), 4u);
  EXPECT_EQ(handler->attempts, 3);
  // The last body has 12 bytes. If a retry wrote over the old file without truncating it, the file
  // would still be 5000 bytes long. A failed request also leaves the last attempt's file in place.
  EXPECT_EQ(readFile(file("out")), "last attempt");
}

TEST_F(DownloadHandlerTest, ALaterMatchingAttemptSucceedsWithNothingLeftFromTheEarlierOnes) {
  std::string const body = "the real contents";
  serveInTurn("/blob", {std::string(10000, 'x'), body});
  serveInTurn("/manifest", {std::string(10000, 'y'), body});
  start();

  // The first body just fits the limit of 10000, so it fails by its digest and not by its size.
  // The byte count must restart with each attempt: carried over, the 17 bytes of the second body
  // would make 10017 and break the limit.
  auto const blob = fetch(
      "/blob", std::make_shared<TrovelDownloadHandler>(fs, sha1Hex(body), filePath("out"), 0, nullptr, false, 10000));
  EXPECT_EQ(blob->result, NetResult::Success);
  EXPECT_EQ(readFile(file("out")), body);

  trovel::manifest_text manifest;
  // The handler fills the caller's manifest, which therefore has to outlive the request. The 10000
  // bytes of the first attempt must be gone from it before the second one is added.
  auto const checked = fetch("/manifest", std::make_shared<CheckedManifestHandler>(sha1Hex(body), manifest, nullptr));
  EXPECT_EQ(checked->result, NetResult::Success);
  EXPECT_EQ(manifest.takeWhole(), body);
  EXPECT_EQ(server.requestCount("/blob"), 2u);
  EXPECT_EQ(server.requestCount("/manifest"), 2u);
}

// A manifest of several pieces arrives whole and in order, no piece beyond its bound, so that a
// reader can free each one behind it.
TEST_F(DownloadHandlerTest, ALargeManifestIsKeptInBoundedPieces) {
  std::string const body = text(3 * trovel::manifest_text::kPieceBytes + 12345, 7);
  server.put("/manifest", body);
  start();
  trovel::manifest_text manifest;
  auto const checked = fetch("/manifest", std::make_shared<CheckedManifestHandler>(sha1Hex(body), manifest, nullptr));
  EXPECT_EQ(checked->result, NetResult::Success);
  EXPECT_EQ(manifest.size(), body.size());
  // Three full pieces and one of 12345 bytes.
  EXPECT_EQ(manifest.pieces().size(), 4u);
  for (std::string const& piece : manifest.pieces()) EXPECT_LE(piece.size(), trovel::manifest_text::kPieceBytes);
  EXPECT_EQ(manifest.takeWhole(), body);
}

TEST_F(DownloadHandlerTest, AManifestThatNeverMatchesLeavesNothingAfterFourAttempts) {
  server.put("/manifest", "{\"files\":{}}");
  start();
  trovel::manifest_text manifest;
  ProgressLog progress;
  auto handler = std::make_shared<CheckedManifestHandler>(sha1Hex("other"), manifest, progress.callback());
  auto const request = fetch("/manifest", handler);

  EXPECT_EQ(request->result, NetResult::Failed);
  EXPECT_EQ(server.requestCount("/manifest"), 4u);
  EXPECT_EQ(handler->attempts, 3);
  // Unlike a file download, which keeps the bytes of its last failed attempt, a rejected manifest
  // ends up empty.
  EXPECT_EQ(manifest.takeWhole(), "");
  ASSERT_FALSE(progress.indices.empty());
  // This handler is given no index and reports its progress under 0.
  EXPECT_TRUE(std::all_of(progress.indices.begin(), progress.indices.end(), [](int i) { return i == 0; }));
}

TEST_F(DownloadHandlerTest, DecodesLzmaWhileItArrivesFromEveryWriter) {
  std::string const original = text(400000, 3) + noise(70000, 4);
  struct Row {
    char const* name;
    LzmaWriter writer;
  };
  Row const rows[] = {{"sdk, size known, no end mark", LzmaWriter::Sdk},
                      {"sdk, size unknown, end mark", LzmaWriter::SdkEndMark},
                      {"xz --format=lzma", LzmaWriter::Xz},
                      {"lzma_alone e", LzmaWriter::LzmaAlone}};
  std::vector<std::string> streams;
  for (auto const& row : rows) {
    // The path is numbered after the push, so the first stream is served at "/1"; the loop below
    // asks for i + 1 to match.
    streams.push_back(lzmaCompress(original, row.writer));
    server.put("/" + std::to_string(streams.size()), streams.back());
  }
  start();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string const out = "out" + std::to_string(i);
    // The digest and the first limit describe the compressed stream as sent, while the last limit
    // bounds the decoded output. Both limits are exact, so neither may be off by one.
    auto const request = fetch("/" + std::to_string(i + 1), std::make_shared<TrovelDownloadHandler>(
                                                                fs, sha1Hex(streams[i]), filePath(out), 0, nullptr,
                                                                true, streams[i].size(), original.size()));
    EXPECT_EQ(request->result, NetResult::Success);
    EXPECT_EQ(sha1Hex(readFile(file(out))), sha1Hex(original));
    // A decoder that failed once and passed on a retry would also end in Success; the single
    // request rules that out.
    EXPECT_EQ(server.requestCount("/" + std::to_string(i + 1)), 1u);
  }
}

// Every kind of failed attempt takes the same road: discarded, tried again from the start
// three times, then a failed request.
TEST_F(DownloadHandlerTest, EveryKindOfFailedAttemptIsRetriedThreeTimes) {
  std::string const original = text(200000, 5);
  std::string const endMarked = lzmaCompress(original, LzmaWriter::SdkEndMark);
  std::string const truncated = endMarked.substr(0, endMarked.size() / 2);
  std::string corrupt = lzmaCompress(original, LzmaWriter::Sdk);
  // Starting at 20 leaves the 13-byte .lzma header intact, so the damage falls in the compressed
  // data. XOR with a nonzero value changes every byte it touches.
  for (std::size_t i = 20; i < corrupt.size(); i += 97) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);

  server.http().routes().Get("/error", [&](httplib::Request const&, httplib::Response& response) {
    response.status = 500;
    // The body matches the expected digest, so only the status can make this attempt fail.
    response.set_content(original, "application/octet-stream");
  });
  server.put("/plain", original);
  server.put("/truncated", truncated);
  server.put("/corrupt", corrupt);
  // The explicit length 5 keeps the zero bytes, at which a plain C string would end. The leading
  // 0xff is 255, above 224, the highest valid LZMA properties byte.
  std::string const badHeader = std::string("\xff\x00\x00\x10\x00", 5) + std::string(8, '\0') + "data";
  server.put("/header", badHeader);
  server.put("/plain-lzma", endMarked);
  start();

  // Each row breaks one thing only. The expected digest is that of the bytes really served, even
  // for damaged streams, so a digest mismatch cannot stand in for the failure under test.
  struct Row {
    char const* name;
    std::string urlPath;
    std::string expectedSha1;
    std::string destination;
    bool decode;
    std::uint64_t maxBytes;
    std::uint64_t maxDecoded;
  };
  std::string const missingFolder = file("missing/out");
  Row const rows[] = {
      {"server error with the right body", "/error", sha1Hex(original), file("a"), false, kNoSizeLimit, kNoSizeLimit},
      {"destination cannot be opened", "/plain", sha1Hex(original), missingFolder, false, kNoSizeLimit, kNoSizeLimit},
      {"more bytes than announced", "/plain", sha1Hex(original), file("b"), false, original.size() - 1, kNoSizeLimit},
      {"truncated stream", "/truncated", sha1Hex(truncated), file("c"), true, kNoSizeLimit, kNoSizeLimit},
      {"corrupt stream", "/corrupt", sha1Hex(corrupt), file("d"), true, kNoSizeLimit, kNoSizeLimit},
      {"unsupported properties", "/header", sha1Hex(badHeader), file("e"), true, kNoSizeLimit, kNoSizeLimit},
      {"decodes to more than the file's size", "/plain-lzma", sha1Hex(endMarked), file("f"), true, kNoSizeLimit,
       original.size() - 1},
  };

  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const& urlPath = row.urlPath;
    // Counts add up over the whole test and two rows share "/plain", so each row compares with the
    // count before it.
    std::size_t const before = server.requestCount(urlPath);
    auto handler = std::make_shared<TrovelDownloadHandler>(fs, row.expectedSha1, path::fromUnixyPath(row.destination),
                                                           0, nullptr, row.decode, row.maxBytes, row.maxDecoded);
    auto const request = fetch(urlPath, handler);
    EXPECT_EQ(request->result, NetResult::Failed);
    EXPECT_EQ(server.requestCount(urlPath) - before, 4u);
    EXPECT_EQ(handler->attempts, 3);
  }
  // One line for each attempt of the row with the missing folder; no other row may fail to open
  // its file.
  EXPECT_EQ(log.count("Failed to open file "), 4u);
}

// A server that sends without end cannot fill the disk: the transfer stops right after the
// announced size.
TEST_F(DownloadHandlerTest, ABodyBeyondTheAnnouncedSizeStopsTheTransfer) {
  constexpr std::size_t kChunk = 65536;
  // Caps the total at 4 GiB, so the test still ends if a handler never stops reading.
  constexpr std::size_t kEndless = std::size_t{1} << 32;
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  server.http().routes().Get("/endless", [sent](httplib::Request const&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [sent](std::size_t, httplib::DataSink& sink) {
      static std::string const chunk(kChunk, 'z');
      // The count runs across all attempts. Returning false ends the response, either at the cap
      // or once the client has gone and the write fails.
      if (*sent >= kEndless || !sink.write(chunk.data(), chunk.size())) return false;
      *sent += chunk.size();
      return true;
    });
  });
  start();
  constexpr std::uint64_t kAnnounced = 100000;
  auto handler =
      std::make_shared<TrovelDownloadHandler>(fs, sha1Hex("x"), filePath("out"), 0, nullptr, false, kAnnounced);
  auto const request = fetch("/endless", handler);

  EXPECT_EQ(request->result, NetResult::Failed);
  EXPECT_EQ(server.requestCount("/endless"), 4u);
  // The limit falls inside the second 65536-byte chunk, and the part beyond it must not reach the
  // file.
  EXPECT_LE(readFile(file("out")).size(), kAnnounced);
  // Four attempts, each cut short: far less than one endless body (socket buffers hold some).
  EXPECT_LT(sent->load(), std::size_t{1} << 30);
  // The 100000 in this text has to follow kAnnounced if that changes.
  EXPECT_EQ(log.count("Download of " + server.url("/endless") + " sends more than the announced 100000 bytes"), 4u);
}

TEST_F(DownloadHandlerTest, MakeDownloadOperationChoosesDigestAndDecodingByCompression) {
  std::string const original = text(100000, 6);
  std::string const packed = lzmaCompress(original, LzmaWriter::Sdk);
  server.put("/raw", original);
  server.put("/lzma", packed);
  start();

  struct Row {
    char const* name;
    trovel::CompressionType compression;
    char const* urlPath;
    bool decode;
    std::string const* expected;  // null: no request
  };
  Row const rows[] = {
      {"raw", trovel::CompressionType::Raw, "/raw", false, &original},
      {"raw with decoding asked", trovel::CompressionType::Raw, "/raw", true, &original},
      {"lzma stored as it came", trovel::CompressionType::Lzma, "/lzma", false, &packed},
      {"lzma decoded on the way", trovel::CompressionType::Lzma, "/lzma", true, &original},
      {"unknown", trovel::CompressionType::Unknown, "/raw", true, nullptr},
  };
  int n = 0;
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    trovel::download_operation download;
    download.compression = row.compression;
    download.sha1 = sha1Hex(original);
    // For LZMA the two digests differ: sha1 covers the unpacked contents, download_sha1 the packed
    // bytes the server sends. The row that stores the stream as it came can only match the latter.
    download.download_sha1 = row.compression == trovel::CompressionType::Lzma ? sha1Hex(packed) : "";
    download.url = server.url(row.urlPath);
    download.size = row.compression == trovel::CompressionType::Lzma ? packed.size() : original.size();
    // A fresh name per row keeps one row's output from satisfying the next; n also serves as the
    // progress index.
    download.destination = filePath("out" + std::to_string(++n));

    auto const request = make_download_operation(fs, download, n, nullptr, row.decode, original.size());
    if (!row.expected) {
      EXPECT_EQ(request, nullptr);
      continue;
    }
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->url, download.url);
    // The request arrives with its handler already set, so it is queued here directly instead of
    // through fetch.
    std::future<void> done = request->done.get_future();
    queue->queue_action(request);
    done.wait();
    EXPECT_EQ(request->result, NetResult::Success);
    EXPECT_EQ(sha1Hex(readFile(file("out" + std::to_string(n)))), sha1Hex(*row.expected));
  }
}

}  // namespace
}  // namespace update_testing
