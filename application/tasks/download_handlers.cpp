/*
 * Turns a planned download into a network request whose handler hashes, bounds and stores the body
 * as it arrives. The queue feeds chunks to write() and then calls finish(), which accepts the
 * attempt, or clears its state and asks for another run. For a file the chunks go through the
 * checker, then either straight to disk or through the decoder, which hands its output back to the
 * handler. The failure flags outlive the cleared state, because causeOfDownload reads them
 * afterwards to explain why the request failed.
 */
#include "application/tasks/download_handlers.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "application/tasks/staged_download.h"
#include "logging/log.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/download_handlers";
}  // namespace

using orvane::net::kFinishFailed;
using orvane::net::kFinishRetry;
using orvane::net::kFinishSucceeded;
using orvane::net::kWriteAccepted;
using orvane::net::kWriteStop;
using orvane::net::NetRequest;
using orvane::net::NetResult;

CheckSHA1::CheckSHA1(std::string expectedSha1) : expected(std::move(expectedSha1)) {}

CheckSHA1::~CheckSHA1() = default;

bool CheckSHA1::finish() { return hasher.final() == expected; }

SaveToFile::SaveToFile(orvane::filesystem::base_filesystem const& fileSystem_, orvane::filesystem::path destination_)
    : destination(std::move(destination_)), fileSystem(fileSystem_) {}

bool SaveToFile::openIfNotOpen() {
  if (file.is_open()) return true;
  std::error_code ec;
  // Afresh, never through a link: whatever is left at that name is not written into.
  file = fileSystem.create_file(destination, ec);
  if (ec || !file.is_open()) {
    error = ec;
    CRUMB(Error, Update) << "Failed to open file " << destination;
    return false;
  }
  return true;
}

bool SaveToFile::write(char const* data, std::size_t length) {
  if (!openIfNotOpen()) return false;
  std::error_code ec;
  // A failed write also closes the file, so the next write creates it afresh instead of appending
  // after a gap.
  if (!fileSystem.write_file(file, data, length, ec) || ec) {
    error = ec;
    (void)close();
    return false;
  }
  return true;
}

bool SaveToFile::close() {
  if (!file.is_open()) return true;
  std::error_code ec;
  return fileSystem.close_file(file, ec) && !ec;
}

TrovelDownloadHandler::TrovelDownloadHandler(orvane::filesystem::base_filesystem const& fs, std::string expectedSha1,
                                             orvane::filesystem::path destination, int index_,
                                             DownloadProgressCallback progress, bool decode_, std::uint64_t maxBytes_,
                                             std::uint64_t maxDecodedBytes)
    : checker(std::move(expectedSha1)),
      file(fs, std::move(destination)),
      index(index_),
      progressCallback(std::move(progress)),
      decode(decode_),
      maxBytes(maxBytes_) {
  if (!decode) return;
  // The decoder's callback holds `this`, so the handler must stay at one address for as long as
  // the decoder lives.
  decoder.emplace([this](std::string_view chunk) { return writeDecoded(chunk); });
  if (maxDecodedBytes != kNoSizeLimit) decoder->setOutputLimit(maxDecodedBytes);
}

TrovelDownloadHandler::~TrovelDownloadHandler() = default;

// Receives the decoder's output. Setting writeFailed here is what lets write() tell a disk error
// from corrupt data, since the decoder reports both as false.
bool TrovelDownloadHandler::writeDecoded(std::string_view chunk) {
  decodedHasher.update(chunk.data(), chunk.size());
  decodedSize += chunk.size();
  if (file.write(chunk.data(), chunk.size())) return true;
  writeFailed = true;
  return false;
}

std::int32_t TrovelDownloadHandler::write(NetRequest* request, char const* data, std::size_t length) {
  // A zero count marks the first chunk of an attempt, as resetAttempt() zeroes it; the flags of
  // the attempt before are dropped here.
  if (received == 0) writeFailed = verificationFailed = false;
  received += length;
  // Checked before the chunk is hashed or stored. With maxBytes 1000 and 900 received, a chunk of
  // 200 makes 1100 and is refused whole, while a chunk of 100 just fits.
  if (received > maxBytes) {
    LOG_WARNING << "Download of " << request->url << " sends more than the announced " << maxBytes << " bytes";
    (void)file.close();
    verificationFailed = true;
    return kWriteStop;
  }
  checker.update(data, length);
  if (decoder) {
    if (decoder->write(data, length)) return kWriteAccepted;
    // Corrupt data, unless it was the write that failed.
    verificationFailed = !writeFailed;
    return kWriteStop;
  }
  if (file.write(data, length)) return kWriteAccepted;
  writeFailed = true;
  return kWriteStop;
}

std::int32_t TrovelDownloadHandler::finish(NetRequest* request) {
  bool const arrived = request->result == NetResult::Success;
  if (arrived) {
    writeFailed = false;
    // The decoder is finished only once the blob's own SHA-1 matched. If its last output cannot be
    // written, writeFailed is set too, and causeOfDownload tests that flag first.
    verificationFailed = !checker.finish() || (decoder && !decoder->finish());
    // Only now: finishing the decoder may still write the last bytes.
    verificationFailed =
        verificationFailed ||
        (decodedContents && (decodedSize != decodedContents->size || decodedHasher.final() != decodedContents->sha1));
    // An empty download still leaves an (empty) file.
    if (!verificationFailed) {
      // The close is part of success: an error that shows up only then fails the attempt.
      if (file.openIfNotOpen() && file.close()) return kFinishSucceeded;
      writeFailed = true;
    }
  }
  resetAttempt();
  // `attempts` counts retries, not runs: with maxAttempts 3, failures at 0, 1 and 2 are retried
  // and the fourth failed run is final.
  if (request->abortRequested.load() == 1 || attempts >= maxAttempts) return kFinishFailed;
  ++attempts;
  return kFinishRetry;
}

// The file is closed but not deleted, so after the final failure a partial one can remain at the
// destination. The failure flags are left alone on purpose.
void TrovelDownloadHandler::resetAttempt() {
  checker.reset();
  if (decoder) decoder->reset();
  decodedHasher.reset();
  decodedSize = 0;
  (void)file.close();
  received = 0;
}

void TrovelDownloadHandler::progress(NetRequest*, long long done, long long total) {
  if (progressCallback) progressCallback(index, done, total);
}

CheckedManifestHandler::CheckedManifestHandler(std::string expectedSha1, trovel::manifest_text& output_,
                                               DownloadProgressCallback progress, std::uint64_t maxBytes_)
    : checker(std::move(expectedSha1)), output(output_), progressCallback(std::move(progress)), maxBytes(maxBytes_) {}

CheckedManifestHandler::~CheckedManifestHandler() = default;

std::int32_t CheckedManifestHandler::write(NetRequest* request, char const* data, std::size_t length) {
  // Compares with the room left, so neither side can wrap: with maxBytes 100 and 90 bytes held, 10
  // more are taken and 11 are refused. Whatever the output held beforehand counts too.
  if (length > maxBytes - std::min<std::uint64_t>(maxBytes, output.size())) {
    LOG_WARNING << "Manifest " << request->url << " is longer than the " << maxBytes << " bytes it may have";
    return kWriteStop;
  }
  checker.update(data, length);
  output.append(std::string_view(data, length));
  return kWriteAccepted;
}

std::int32_t CheckedManifestHandler::finish(NetRequest* request) {
  bool const arrived = request->result == NetResult::Success;
  verificationFailed = arrived && !checker.finish();
  if (arrived && !verificationFailed) return NetHandler::finish(request);
  // After a broken transfer the hasher still holds the partial body; without this reset the retry
  // would be hashed on top of it and never match.
  checker.reset();
  output.clear();
  if (request->abortRequested.load() == 1 || attempts >= maxAttempts) return kFinishFailed;
  ++attempts;
  return kFinishRetry;
}

void CheckedManifestHandler::progress(NetRequest*, long long done, long long total) {
  if (progressCallback) progressCallback(0, done, total);
}

// Must accept the same compressions as the switch in make_download_operation, which returns null
// for the others.
bool can_make_download_operation(trovel::download_operation const& download) {
  return download.compression == trovel::CompressionType::Raw || download.compression == trovel::CompressionType::Lzma;
}

namespace {
constexpr std::uint64_t kManifestLimit = std::uint64_t{64} << 20;
constexpr std::int64_t kManifestTimeAllowanceMs = 30000;
constexpr std::uint64_t kSlowBytesPerSecond = 16 << 10;
}  // namespace

// Zero means that no size was announced.
std::uint64_t manifestSizeLimit(std::uint64_t announced) { return announced > 0 ? announced : kManifestLimit; }

std::int64_t manifestTimeLimitMs(std::uint64_t announced) {
  // The cap bounds the wait for a huge announced size and keeps the multiplication by 1000 far
  // from overflow. An announced 1 MiB gives 64 s plus the 30 s allowance, 94000 ms; an unannounced
  // size counts as 64 MiB and gives 4126000 ms.
  std::uint64_t const bytes = std::min(manifestSizeLimit(announced), kManifestLimit);
  return kManifestTimeAllowanceMs + static_cast<std::int64_t>(bytes * 1000 / kSlowBytesPerSecond);
}

std::shared_ptr<NetRequest> make_download_operation(orvane::filesystem::base_filesystem const& fs,
                                                    trovel::download_operation const& download, int index,
                                                    DownloadProgressCallback progress, bool decode,
                                                    std::uint64_t maxDecodedBytes) {
  std::shared_ptr<TrovelDownloadHandler> handler;
  switch (download.compression) {
    case trovel::CompressionType::Raw:
      // Raw bytes are the contents themselves, so `decode` and `maxDecodedBytes` play no part.
      handler = std::make_shared<TrovelDownloadHandler>(fs, download.sha1, download.destination, index,
                                                        std::move(progress), /*decode=*/false, download.size);
      break;
    case trovel::CompressionType::Lzma:
      handler = std::make_shared<TrovelDownloadHandler>(fs, download.download_sha1, download.destination, index,
                                                        std::move(progress), decode, download.size, maxDecodedBytes);
      // The decoded size serves twice: as the decoder's output limit, which stops excess early,
      // and as the exact size finish() demands, which catches short output. Without decoding, the
      // compressed blob is stored and the content SHA-1 is not checked here.
      if (decode && maxDecodedBytes != kNoSizeLimit) handler->decodedContents = {download.sha1, maxDecodedBytes};
      break;
    default:
      return nullptr;
  }
  auto request = std::make_shared<NetRequest>(download.url);
  request->setHandler(handler);
  return request;
}

std::optional<FailureCause> causeOfDownload(NetRequest const& request) {
  if (request.result == NetResult::Success || request.result == NetResult::Aborted) return std::nullopt;
  // A cause found in the request itself takes precedence over the handler's flags.
  if (auto cause = causeOfRequest(request)) return cause;
  std::shared_ptr<orvane::net::NetHandler> const handler = request.getHandler();
  // The request knows its handler only by the base type, so each kind is tried in turn; a null
  // handler fails every cast and ends at nullopt.
  if (auto const* download = dynamic_cast<TrovelDownloadHandler const*>(handler.get())) {
    if (download->writeFailed) return causeOfFileError(download->file.error);
    if (download->verificationFailed) return FailureCause{FailureKind::VerificationFailed, 0, {}};
  }
  if (auto const* staged = dynamic_cast<ResumableDownloadHandler const*>(handler.get())) {
    if (staged->writeFailed) return causeOfFileError(staged->writeError);
    if (staged->verificationFailed) return FailureCause{FailureKind::VerificationFailed, 0, {}};
  }
  if (auto const* manifest = dynamic_cast<CheckedManifestHandler const*>(handler.get())) {
    if (manifest->verificationFailed) return FailureCause{FailureKind::VerificationFailed, 0, {}};
  }
  return std::nullopt;
}
