#include "application/tasks/staged_checks.h"

#include <algorithm>
#include <utility>

#include "application/tasks/trovel_update.h"
#include "utils/processors.h"

using orvane::filesystem::base_filesystem;

namespace {

// Makes the staged blob of `download` hold exactly `contents`: a raw blob is verified, an LZMA
// blob verified as downloaded and then decoded in place. An LZMA blob that an interrupted run
// decoded already holds the contents and is only verified as such.
std::error_code prepareBlob(base_filesystem const& fs, trovel::download_operation const& download,
                            ExpectedContents const& contents) {
  if (download.compression != trovel::CompressionType::Lzma) return verifyFile(fs, download.destination, contents);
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
