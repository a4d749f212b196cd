#include "application/tasks/staged_download.h"

#include <optional>
#include <system_error>
#include <utility>

#include "application/tasks/trovel_update.h"
#include "logging/log.h"
#include "sentry/sentry_log.h"
#include "trovel/sha1.h"
#include "utils/string_utils.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/staged_download";

using orvane::filesystem::base_filesystem;
using orvane::filesystem::path;
using orvane::net::kFinishFailed;
using orvane::net::kFinishRetry;
using orvane::net::kFinishSucceeded;
using orvane::net::kWriteAccepted;
using orvane::net::kWriteStop;
using orvane::net::NetRequest;
using orvane::net::NetResult;

constexpr char kPartialSuffix[] = ".part";
// Blobs up to this size are held in memory while they arrive: one file creation each instead of
// a creation and a rename in the staging folder, which every check works in too.
constexpr std::uint64_t kHeldBlob = 65536;

// Adds the bytes of `file` to `hasher`; their count, or none when the file cannot be read
// (what was read stays added).
std::optional<std::uint64_t> hashFile(base_filesystem const& fs, path const& file, trovel::SHA1& hasher) {
  std::error_code ec;
  orvane::filesystem::file_handle handle = fs.open_file(file, "rb", ec);
  if (!handle) return std::nullopt;
  std::uint64_t total = 0;
  std::string chunk;
  do {
    if (!fs.read_file(handle, chunk, trovel::SHA1::kReadChunk, ec) || ec) return std::nullopt;
    hasher.update(chunk.data(), chunk.size());
    total += chunk.size();
  } while (!chunk.empty());
  return total;
}

// Whether `file` is a regular file (not a link) of `size` bytes whose SHA-1 is `sha1`.
bool holds(base_filesystem const& fs, path const& file, std::string const& sha1, std::uint64_t size) {
  std::error_code ec;
  if (fs.symlink_status(file, ec).type != orvane::filesystem::file_type::regular || ec) return false;
  return !verifyFile(fs, file, {sha1, size});
}

// The value of the response header `name`, whatever the case of its name.
std::optional<std::string> responseHeader(NetRequest const& request, std::string_view name) {
  for (auto const& [key, value] : request.responseHeaders) {
    if (util::compareNoCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

path partialPath(path const& destination) {
  return destination.parent_path() / (std::string(destination.filename()) + kPartialSuffix);
}

ResumableDownloadHandler::ResumableDownloadHandler(base_filesystem const& fs_, std::string expectedSha1,
                                                   std::uint64_t size_, path destination_, int index_,
                                                   DownloadProgressCallback progress)
    : checker(std::move(expectedSha1)),
      size(size_),
      destination(std::move(destination_)),
      partial(partialPath(destination)),
      index(index_),
      progressCallback(std::move(progress)),
      fs(fs_) {}

ResumableDownloadHandler::~ResumableDownloadHandler() { closeFile(); }

std::uint64_t ResumableDownloadHandler::prepare(NetRequest& request) {
  closeFile();
  checker.reset();
  offset = 0;
  base = 0;
  received = 0;
  begun = false;
  rejected = false;
  holding = false;
  std::string().swap(held);
  verificationFailed = false;
  writeFailed = false;
  writeError.clear();
  std::error_code ec;
  auto const type = fs.symlink_status(partial, ec).type;
  if (type == orvane::filesystem::file_type::regular) {
    std::optional<std::uint64_t> const kept = hashFile(fs, partial, checker.hasher);
    if (kept && *kept > 0 && *kept < size) offset = *kept;
  }
  if (offset == 0) {
    checker.reset();
    if (type != orvane::filesystem::file_type::not_found) removePartial();
  }
  request.headers["Range"] = offset > 0 ? "bytes=" + std::to_string(offset) + "-" : std::string();
  if (offset > 0)
    LOG_INFO << "Continuing the download of " << request.url << " at " << offset << " of " << size << " bytes";
  return offset;
}

bool ResumableDownloadHandler::begin(NetRequest const& request) {
  begun = true;
  bool append = false;
  if (offset > 0) {
    std::optional<std::string> const range = responseHeader(request, "Content-Range");
    std::string const rest =
        "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    if (range && *range != rest) {
      LOG_WARNING << "Download of " << request.url << " answered the range " << *range << ", not " << rest;
      return false;
    }
    append = range.has_value();
    if (!append) {
      LOG_INFO << "Download of " << request.url << " answered without a range; it starts from zero";
      checker.reset();
    }
  }
  base = append ? offset : 0;
  if (!append && size <= kHeldBlob) {
    // The partial blob the attempt was to continue is superseded.
    if (offset > 0) removePartial();
    holding = true;
    held.reserve(size);
    return true;
  }
  // A blob started afresh is a new file (whatever had the name goes, a link unfollowed); one
  // continued is the regular file prepare() hashed, in the staging folder only this user writes.
  std::error_code ec;
  file = append ? fs.open_file(partial, "ab", ec) : fs.create_file(partial, ec);
  if (!file) {
    CRUMB(Error, Update) << "Failed to open file " << partial;
    return false;
  }
  return true;
}

std::int32_t ResumableDownloadHandler::write(NetRequest* request, char const* data, std::size_t length) {
  if (!begun && !begin(*request)) {
    rejected = true;
    return kWriteStop;
  }
  received += length;
  // What arrived up to the announced size stays: the bytes after it are the fault.
  if (base + received > size) {
    LOG_WARNING << "Download of " << request->url << " sends more than the announced " << size << " bytes";
    verificationFailed = true;
    return kWriteStop;
  }
  checker.update(data, length);
  if (holding) {
    held.append(data, length);
    return kWriteAccepted;
  }
  std::error_code ec;
  if (!file || !fs.write_file(file, data, length, ec) || ec) {
    rejected = true;
    writeFailed = true;
    writeError = ec ? ec : std::make_error_code(std::errc::bad_file_descriptor);
    return kWriteStop;
  }
  return kWriteAccepted;
}

std::int32_t ResumableDownloadHandler::finish(NetRequest* request) {
  bool const arrived = request->result == NetResult::Success && !rejected;
  if (arrived && !begun && !begin(*request)) rejected = true;  // an empty blob still leaves a file
  bool const matched = arrived && !rejected && checker.finish();
  bool closed = true;
  if (file) {
    std::error_code ec;
    closed = fs.close_file(file, ec) && !ec;
  }
  std::error_code ec;
  if (matched && (holding ? store(destination, ec) : closed && fs.rename(partial, destination, ec))) {
    std::string().swap(held);
    return kFinishSucceeded;
  }
  if (arrived && !rejected && !matched) verificationFailed = true;
  if (matched && !writeFailed) {
    writeFailed = true;
    writeError = ec ? ec : std::make_error_code(std::errc::io_error);
  }

  // A transfer that broke off in the blob's own bytes leaves a partial blob worth continuing.
  bool keep = !arrived && !rejected && begun && (request->httpStatus == 200 || request->httpStatus == 206);
  // What arrived of a held blob is kept as if it had been written as it came.
  std::error_code ignored;
  if (keep && holding) keep = store(partial, ignored);
  if (!keep) removePartial();
  // A cancelled update does not start the blob again.
  if (request->abortRequested.load() == 1 || attempts >= maxAttempts) return kFinishFailed;
  ++attempts;
  prepare(*request);
  return kFinishRetry;
}

void ResumableDownloadHandler::progress(NetRequest*, long long done, long long total) {
  if (!progressCallback) return;
  auto const before = static_cast<long long>(base);
  progressCallback(index, done + before, total > 0 ? total + before : 0);
}

bool ResumableDownloadHandler::store(path const& where, std::error_code& ec) {
  file = fs.create_file(where, ec);
  if (!file) {
    CRUMB(Error, Update) << "Failed to open file " << where;
    if (!ec) ec = std::make_error_code(std::errc::io_error);
    return false;
  }
  bool const written = held.empty() || (fs.write_file(file, held.data(), held.size(), ec) && !ec);
  std::error_code closeError;
  bool const closed = fs.close_file(file, closeError) && !closeError;
  if (written && closed) return true;
  if (!ec) ec = closeError ? closeError : std::make_error_code(std::errc::io_error);
  std::error_code ignored;
  (void)fs.remove(where, ignored);
  return false;
}

void ResumableDownloadHandler::closeFile() {
  if (!file) return;
  std::error_code ignored;
  (void)fs.close_file(file, ignored);
}

void ResumableDownloadHandler::removePartial() {
  std::error_code ignored;
  (void)fs.remove(partial, ignored);
}

StagedDownload prepareStagedDownload(base_filesystem const& fs, trovel::download_operation const& download,
                                     std::uint64_t contentSize, int index, DownloadProgressCallback progress) {
  StagedDownload result;
  std::string sha1;
  switch (download.compression) {
    case trovel::CompressionType::Raw:
      sha1 = download.sha1;
      break;
    case trovel::CompressionType::Lzma:
      sha1 = download.download_sha1;
      break;
    default:
      return result;
  }
  if (holds(fs, download.destination, sha1, download.size)) {
    LOG_INFO << download.destination << " is staged already";
    result.staged = true;
    return result;
  }
  if (download.compression == trovel::CompressionType::Lzma &&
      holds(fs, download.destination, download.sha1, contentSize)) {
    LOG_INFO << download.destination << " is staged and decoded already";
    result.staged = true;
    return result;
  }
  // A run that ended between the last byte and the rename left the whole blob.
  std::error_code ec;
  path const partial = partialPath(download.destination);
  if (holds(fs, partial, sha1, download.size) && fs.rename(partial, download.destination, ec)) {
    LOG_INFO << download.destination << " was downloaded whole already";
    result.staged = true;
    return result;
  }
  auto handler = std::make_shared<ResumableDownloadHandler>(fs, sha1, download.size, download.destination, index,
                                                            std::move(progress));
  result.request = std::make_shared<NetRequest>(download.url);
  handler->prepare(*result.request);
  result.request->setHandler(handler);
  return result;
}
