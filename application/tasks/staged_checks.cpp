#include "application/tasks/staged_checks.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "application/tasks/trovel_update.h"
#include "utils/processors.h"

using orvane::filesystem::base_filesystem;

namespace {

// Makes the staged blob of `download` hold exactly `contents`: a raw blob is verified, an LZMA
// blob verified as downloaded and then decoded in place.
std::error_code prepareBlob(base_filesystem const& fs, trovel::download_operation const& download,
                            ExpectedContents const& contents) {
  if (download.compression != trovel::CompressionType::Lzma) return verifyFile(fs, download.destination, contents);
  std::error_code const ec = verifyFile(fs, download.destination, {download.download_sha1, download.size});
  if (ec) return ec;
  return writeVerifiedFile(fs, download.destination, download.destination, contents, true, false);
}

// The checks at once: the cores the process may use, and at most 8, each decoder holding its
// dictionary.
int threadCount() { return std::min(utils::usable_processors(), 8); }

}  // namespace

StagedChecks::StagedChecks(base_filesystem const& fs, trovel::packed_solution const& solution)
    : fs(fs), firstFailed(solution.downloadCount()), downloads(solution.downloadCount()) {
  trovel::packed_solution::operation_reader operations(solution);
  for (trovel::update_operation operation; operations.next(operation);) {
    if (!operation.sha1.empty()) contentSizes.emplace(operation.sha1, operation.size);
  }
}

StagedChecks::~StagedChecks() {
  stopping = true;
  pool.reset();
}

void StagedChecks::add(std::size_t index, trovel::download_operation download) {
  if (!pool && !noThreads) {
    try {
      pool = std::make_unique<threadpool::Executer>("staged_check", threadCount());
    } catch (std::system_error const&) {
      noThreads = true;
    }
  }
  if (noThreads) {
    check(index, download);
    return;
  }
  // Earlier blobs first, as their steps come first.
  pool->addTask([this, index, download = std::move(download)] { check(index, download); },
                static_cast<long long>(index));
}

void StagedChecks::check(std::size_t index, trovel::download_operation const& download) {
  {
    std::lock_guard lock(mutex);
    if (stopping || firstFailed < index) return;
  }
  auto const size = contentSizes.find(download.sha1);
  std::error_code const ec = size == contentSizes.end() ? std::error_code(EBADMSG, std::generic_category())
                                                        : prepareBlob(fs, download, {download.sha1, size->second});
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
