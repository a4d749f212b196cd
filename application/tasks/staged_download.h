// Downloads into the staging folder that survive an interrupted update. A complete blob is
// staged under the download's destination (its SHA-1 as the name) and is not downloaded again
// while it has the right SHA-1 and size. A blob still arriving lives at "<destination>.part",
// a name no complete blob has; the next attempt, in this run or the next one, continues it with
// a range request. A server that answers the range with the rest of the blob (206 with the
// matching Content-Range) gets only the missing bytes asked; one that ignores the range sends
// the whole blob, which then replaces the partial one. Either way the whole blob is checked
// against its SHA-1 before it takes its complete name. A small blob started afresh is held in
// memory instead while it arrives and, once whole and checked, written under its complete name
// at once (a file that a kill cut short there fails its SHA-1 and is downloaded again); one
// that breaks off is written under the partial name, to be continued as any other.
//
// Thread safety: a handler belongs to one request; the queue calls it on its worker thread
// only, one call at a time. prepareStagedDownload runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "application/tasks/download_handlers.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "net/net_handler.h"
#include "net/net_request.h"
#include "trovel/update_solution.h"

// Where the blob staged at `destination` is kept while it arrives.
[[nodiscard]] orvane::filesystem::path partialPath(orvane::filesystem::path const& destination);

// Downloads one raw blob (nothing is decoded) into the staging folder, continuing a partial one.
class ResumableDownloadHandler : public orvane::net::NetHandler {
 public:
  // `expectedSha1` and `size` are the blob's as the manifest announces them. The blob is written
  // through `fs`, which must outlive the handler.
  ResumableDownloadHandler(orvane::filesystem::base_filesystem const& fs, std::string expectedSha1, std::uint64_t size,
                           orvane::filesystem::path destination, int index, DownloadProgressCallback progress);
  ~ResumableDownloadHandler() override;

  // Readies the next attempt of `request`: a partial blob shorter than the blob is hashed and
  // asked for from its end on; any other one is removed. Returns the bytes that are kept.
  std::uint64_t prepare(orvane::net::NetRequest& request);

  // kFinishSucceeded when the transfer succeeded and the whole blob has its SHA-1 and has taken
  // its complete name. Otherwise a partial blob is kept when the response was the blob (status
  // 200 or 206) and only the transfer broke off (or went on past the blob's size), else
  // removed; the answer is then kFinishRetry (continuing what was kept) while retries remain,
  // then kFinishFailed.
  std::int32_t finish(orvane::net::NetRequest* request) override;
  // kWriteAccepted when the bytes were taken; kWriteStop stops the transfer (a write failure,
  // more bytes than the blob has, or a Content-Range that is not the rest of the blob).
  std::int32_t write(orvane::net::NetRequest* request, char const* data, std::size_t length) override;
  void progress(orvane::net::NetRequest* request, long long done, long long total) override;

  // Of the last attempt: the blob arrived and did not match (SHA-1, or more bytes than it has);
  // or the staged file could not be written, with the error.
  bool verificationFailed = false;
  bool writeFailed = false;
  std::error_code writeError;

 private:
  // At the first bytes of an attempt: appends to the partial blob when the server sent the
  // rest of it, else starts it afresh. False when the answer is the wrong part of the blob.
  bool begin(orvane::net::NetRequest const& request);
  // Writes the held bytes to `file` as a new file; false with ec set (and no file left) on failure.
  bool store(orvane::filesystem::path const& where, std::error_code& ec);
  void closeFile();
  void removePartial();

  CheckSHA1 checker;
  std::uint64_t size;
  orvane::filesystem::path destination;
  orvane::filesystem::path partial;
  int index;
  DownloadProgressCallback progressCallback;
  orvane::filesystem::base_filesystem const& fs;
  orvane::filesystem::file_handle file;
  std::uint64_t offset = 0;    // bytes of the partial blob the attempt asks to continue
  std::uint64_t base = 0;      // bytes before this attempt's first byte: offset when appending, else 0
  std::uint64_t received = 0;  // bytes of the current attempt
  bool begun = false;
  bool rejected = false;  // the attempt's answer was not the blob
  bool holding = false;   // the attempt's bytes are in `held`, not in a file
  std::string held;
  int attempts = 0;
  int maxAttempts = 3;
};

// What one download of an update needs.
struct StagedDownload {
  bool staged = false;                               // the blob is there already
  std::shared_ptr<orvane::net::NetRequest> request;  // otherwise; null for an unknown compression
};

// The download of `download`'s blob (raw or LZMA, never decoded) into its destination in the
// staging folder: nothing when the blob is staged already with its SHA-1 and size (under its
// complete name, or whole under the partial one, which it then takes), or when an LZMA blob was
// decoded there already into its `contentSize` bytes of contents (by the check of an interrupted
// run), else a request that continues a partial blob, writing through `fs` (which must outlive
// the request).
[[nodiscard]] StagedDownload prepareStagedDownload(orvane::filesystem::base_filesystem const& fs,
                                                   trovel::download_operation const& download,
                                                   std::uint64_t contentSize, int index,
                                                   DownloadProgressCallback progress);
