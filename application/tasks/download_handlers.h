// Response handlers for the update engine's downloads. Every byte is hashed while it arrives
// and a download counts only when its SHA-1 matches the one the manifest announced; a mismatch
// or a failed transfer makes the network queue run the request again from the start, up to
// three times. TrovelDownloadHandler writes a file (optionally decoding LZMA-alone data on the
// way), CheckedManifestHandler collects a manifest in memory (in pieces), and make_download_operation turns
// a download of the update solution into a request with the right handler.
//
// Thread safety: a handler belongs to one request; the queue calls it on its worker thread
// only, one call at a time. The progress callbacks run on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "application/utils/failure_cause.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "net/net_handler.h"
#include "net/net_request.h"
#include "trovel/lzma_decoder.h"
#include "trovel/manifest_text.h"
#include "trovel/sha1.h"
#include "trovel/update_solution.h"

// Called with the download's index, the bytes received so far and the bytes expected (0 while
// unknown), as the transfer reports them.
using DownloadProgressCallback = std::function<void(int index, std::int64_t done, std::int64_t total)>;

// "No limit" for the size bounds below.
inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// What a file must hold: exactly `size` bytes whose SHA-1 is `sha1`.
struct ExpectedContents {
  std::string sha1;
  std::uint64_t size = 0;
};

// Compares the SHA-1 of everything fed to it with an expected digest.
class CheckSHA1 {
 public:
  explicit CheckSHA1(std::string expectedSha1);
  virtual ~CheckSHA1();

  void update(char const* data, std::size_t length) { hasher.update(data, length); }
  // Whether the digest of the bytes fed since the last reset is exactly `expected`
  // (case-sensitive). Resets the hasher.
  [[nodiscard]] bool finish();
  // Drops everything fed so far.
  void reset() { hasher.reset(); }

  std::string expected;
  trovel::SHA1 hasher;
};

// Writes a file in place (no temporary name, no rename), creating it afresh on the first write.
class SaveToFile {
 public:
  // `fileSystem` must outlive the object.
  SaveToFile(orvane::filesystem::base_filesystem const& fileSystem, orvane::filesystem::path destination);

  // True when the file is open or could be created now (base_filesystem::create_file: an
  // entry left at that name is removed, a link never followed).
  // A failure is logged with a breadcrumb.
  [[nodiscard]] bool openIfNotOpen();
  // Opens the file if needed and writes all bytes. On failure the file is closed and false
  // returned.
  [[nodiscard]] bool write(char const* data, std::size_t length);
  // Closes the file if it is open; false when that close failed.
  [[nodiscard]] bool close();
  [[nodiscard]] bool isOpen() const { return file.is_open(); }

  orvane::filesystem::path destination;
  orvane::filesystem::file_handle file;
  std::error_code error;  // of the last open or write that failed
  orvane::filesystem::base_filesystem const& fileSystem;
};

// Saves a blob to a file, checking its SHA-1, optionally decoding LZMA-alone data first.
class TrovelDownloadHandler : public orvane::net::NetHandler {
 public:
  // `expectedSha1` is the digest of the bytes as they arrive (the compressed ones when
  // decoding). An attempt fails once more than `maxBytes` arrive, and, when decoding, once the
  // decoder produces more than `maxDecodedBytes`: no server can fill the disk by sending
  // without end. The file is written through `fs`, which must outlive the handler.
  TrovelDownloadHandler(orvane::filesystem::base_filesystem const& fs, std::string expectedSha1,
                        orvane::filesystem::path destination, int index, DownloadProgressCallback progress, bool decode,
                        std::uint64_t maxBytes = kNoSizeLimit, std::uint64_t maxDecodedBytes = kNoSizeLimit);
  ~TrovelDownloadHandler() override;

  // kFinishSucceeded when the transfer succeeded, the SHA-1 matched (and, decoding, the stream
  // was complete and decoded to `decodedContents` where that is set) and the file was written
  // and closed; otherwise the attempt's data is discarded and the answer is kFinishRetry while
  // retries remain, then kFinishFailed. An aborted request is not run again.
  std::int32_t finish(orvane::net::NetRequest* request) override;
  // kWriteAccepted when the bytes were taken; kWriteStop stops the transfer (write, decoding or
  // size failure).
  std::int32_t write(orvane::net::NetRequest* request, char const* data, std::size_t length) override;
  void progress(orvane::net::NetRequest* request, long long done, long long total) override;

  CheckSHA1 checker;
  SaveToFile file;
  // Only when decoding: its buffers are not free, and an update holds thousands of handlers.
  std::optional<trovel::LZMADecoder> decoder;
  int index = 0;
  DownloadProgressCallback progressCallback;
  int attempts = 0;
  int maxAttempts = 3;
  bool decode = false;
  std::uint64_t maxBytes = kNoSizeLimit;
  std::uint64_t received = 0;  // bytes of the current attempt
  // When decoding: what the decoded bytes must be, if known.
  std::optional<ExpectedContents> decodedContents;
  trovel::SHA1 decodedHasher;
  std::uint64_t decodedSize = 0;  // of the current attempt
  // Of the last attempt: the whole blob arrived but did not match (SHA-1 or stream); or the
  // staged file could not be written.
  bool verificationFailed = false;
  bool writeFailed = false;

 private:
  bool writeDecoded(std::string_view chunk);
  // Discards the attempt: fresh hasher and decoder, file closed (the next write truncates it).
  void resetAttempt();
};

// Collects a manifest into the caller's string, checking its SHA-1.
class CheckedManifestHandler : public orvane::net::NetHandler {
 public:
  // `output` must outlive the request. An attempt fails once its body (counted after content
  // decoding) grows past `maxBytes`, so no server can fill the memory.
  CheckedManifestHandler(std::string expectedSha1, trovel::manifest_text& output, DownloadProgressCallback progress,
                         std::uint64_t maxBytes = kNoSizeLimit);
  ~CheckedManifestHandler() override;

  // As NetHandler::finish when the transfer succeeded and the SHA-1 matched; otherwise the
  // output is emptied and the answer is kFinishRetry while retries remain, then kFinishFailed. An
  // aborted request is not run again.
  std::int32_t finish(orvane::net::NetRequest* request) override;
  // Hashes and appends the bytes; kWriteStop for bytes past maxBytes, else kWriteAccepted.
  std::int32_t write(orvane::net::NetRequest* request, char const* data, std::size_t length) override;
  // Reports with index 0.
  void progress(orvane::net::NetRequest* request, long long done, long long total) override;

  CheckSHA1 checker;
  trovel::manifest_text& output;
  DownloadProgressCallback progressCallback;
  std::uint64_t maxBytes = kNoSizeLimit;
  int attempts = 0;
  int maxAttempts = 3;
  bool verificationFailed = false;  // the last attempt arrived whole with another SHA-1
};

// Whether make_download_operation gives a request for `download` (its compression is known).
[[nodiscard]] bool can_make_download_operation(trovel::download_operation const& download);
// The most a release manifest may hold: its announced size when the product manifest gives one,
// else a fixed bound far above any real manifest.
[[nodiscard]] std::uint64_t manifestSizeLimit(std::uint64_t announced);
// The whole time a request for a release manifest of the announced size may take: a fixed
// allowance plus the time its bytes need at a slow connection's pace.
[[nodiscard]] std::int64_t manifestTimeLimitMs(std::uint64_t announced);

// The request for `download`: a Raw blob is checked against the content SHA-1 and never
// decoded; an Lzma blob is checked against the SHA-1 of the compressed blob and decoded while it
// arrives when `decode` is true (its output then bounded by `maxDecodedBytes`, the file's size,
// and, when that is given, required to be exactly the file's size and SHA-1).
// Every attempt is bounded by the blob's announced size. Null for compression Unknown. The file
// is written through `fs`, which must outlive the request.
[[nodiscard]] std::shared_ptr<orvane::net::NetRequest> make_download_operation(
    orvane::filesystem::base_filesystem const& fs, trovel::download_operation const& download, int index,
    DownloadProgressCallback progress, bool decode, std::uint64_t maxDecodedBytes = kNoSizeLimit);

// Why the request of one of the handlers above failed: what the request itself tells (see
// causeOfRequest), else what its handler saw (a blob or manifest that failed verification, a
// staged file that could not be written). Nothing when it succeeded or was aborted.
[[nodiscard]] std::optional<FailureCause> causeOfDownload(orvane::net::NetRequest const& request);
