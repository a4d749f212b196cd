#include "application/tasks/staged_checks.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application/tasks/trovel_update.h"
#include "trovel/lzma_decoder.h"
#include "trovel/sha1.h"
#include "utils/processors.h"

using orvane::filesystem::base_filesystem;

namespace {

// LZMA blobs up to this size, of contents up to kSmallContents, are decoded in memory and written
// over the blob under its own name: no file is created or renamed in the staging folder, where
// every download creates its file too. A run killed while the decoded bytes are written leaves a
// file of neither SHA-1, which the next run downloads again.
constexpr std::uint64_t kSmallBlob = 65536;
constexpr std::uint64_t kSmallContents = std::uint64_t{1} << 20;

// The contents the LZMA `blob` decodes to when they are exactly `contents`; else ENODATA for
// data that cannot give them, EBADMSG for other contents (as writeVerifiedFile).
std::error_code decodeInMemory(std::string const& blob, ExpectedContents const& contents, std::string& out) {
  trovel::LZMADecoder decoder([&out, &contents](std::string_view chunk) {
    if (chunk.size() > contents.size - out.size()) return false;
    out.append(chunk);
    return true;
  });
  decoder.setOutputLimit(contents.size);
  out.reserve(contents.size);
  if (!decoder.write(blob) || !decoder.finish()) return std::error_code(ENODATA, std::generic_category());
  if (out.size() != contents.size || trovel::SHA1::from_string(out) != contents.sha1) {
    return std::error_code(EBADMSG, std::generic_category());
  }
  return {};
}

// Writes `decoded` over the file `file` of `blobSize` bytes, shortening it to them.
std::error_code overwrite(base_filesystem const& fs, orvane::filesystem::path const& file, std::string const& decoded,
                          std::uint64_t blobSize) {
  std::error_code ec;
  orvane::filesystem::file_handle output = fs.open_file(file, "r+b", ec);
  if (!output) return ec ? ec : std::make_error_code(std::errc::io_error);
  bool const written = decoded.empty() || fs.write_file(output, decoded.data(), decoded.size(), ec);
  std::error_code closeError;
  fs.close_file(output, closeError);
  if (!written || ec) return ec ? ec : std::make_error_code(std::errc::io_error);
  if (closeError) return closeError;
  if (decoded.size() < blobSize) fs.resize(file, decoded.size(), ec);
  return ec;
}

// The small LZMA blob of `download` decoded in memory and written over itself: clear when done;
// nothing when it is not such a blob as downloaded (the general way then tells what it is).
std::optional<std::error_code> decodeSmallBlob(base_filesystem const& fs, trovel::download_operation const& download,
                                               ExpectedContents const& contents) {
  if (download.size > kSmallBlob || contents.size > kSmallContents) return std::nullopt;
  std::error_code ec;
  std::string blob;
  if (!fs.read_regular_file(download.destination, download.size, blob, ec) || blob.size() != download.size ||
      trovel::SHA1::from_string(blob) != download.download_sha1) {
    return std::nullopt;
  }
  std::string decoded;
  if (std::error_code const failed = decodeInMemory(blob, contents, decoded)) return failed;
  return overwrite(fs, download.destination, decoded, download.size);
}

// Makes the staged blob of `download` hold exactly `contents`: a raw blob is verified, an LZMA
// blob verified as downloaded and then decoded in place. An LZMA blob that an interrupted run
// decoded already holds the contents and is only verified as such.
std::error_code prepareBlob(base_filesystem const& fs, trovel::download_operation const& download,
                            ExpectedContents const& contents) {
  if (download.compression != trovel::CompressionType::Lzma) return verifyFile(fs, download.destination, contents);
  if (std::optional<std::error_code> const small = decodeSmallBlob(fs, download, contents)) return *small;
  std::error_code const ec = verifyFile(fs, download.destination, {download.download_sha1, download.size});
  if (ec && !verifyFile(fs, download.destination, contents)) return {};
  if (ec) return ec;
  return writeVerifiedFile(fs, download.destination, download.destination, contents, true, false);
}

// The checks at once: the cores the process may use, and at most 8, each decoder holding its
// dictionary.
int threadCount() { return std::min(utils::usable_processors(), 8); }

}  // namespace

StagedChecks::StagedChecks(base_filesystem const& fs, trovel::packed_solution const& solution)
    : fs(fs), firstFailed(solution.downloadCount()), downloads(solution.downloadCount()) {}

StagedChecks::~StagedChecks() {
  stopping = true;
  pool.reset();
}

void StagedChecks::add(std::size_t index, trovel::download_operation download, std::uint64_t contentSize) {
  if (!pool && !noThreads) {
    try {
      pool = std::make_unique<threadpool::Executer>("staged_check", threadCount());
    } catch (std::system_error const&) {
      noThreads = true;
    }
  }
  if (noThreads) {
    check(index, download, contentSize);
    return;
  }
  // Earlier blobs first, as their steps come first.
  pool->addTask([this, index, download = std::move(download), contentSize] { check(index, download, contentSize); },
                static_cast<long long>(index));
}

void StagedChecks::check(std::size_t index, trovel::download_operation const& download, std::uint64_t contentSize) {
  {
    std::lock_guard lock(mutex);
    if (stopping || firstFailed < index) return;
  }
  std::error_code const ec = prepareBlob(fs, download, {download.sha1, contentSize});
  if (!ec) return;
  std::lock_guard lock(mutex);
  if (index < firstFailed) {
    firstFailed = index;
    failure = ec;
    failedUrl = download.url;
  }
}

std::error_code StagedChecks::finish(std::string& failed) {
  // The workers run every queued check before they stop.
  pool.reset();
  std::lock_guard lock(mutex);
  if (firstFailed >= downloads) return {};
  failed = failedUrl;
  return failure;
}
