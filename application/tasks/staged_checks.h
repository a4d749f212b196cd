// The check of an update's staged blobs on a bounded pool of worker threads, started for each
// blob as soon as it has arrived while the other downloads go on. A raw blob is verified on disk
// against the size and SHA-1 of its file; an LZMA blob is verified as downloaded and then decoded
// in the staging folder, under the same name, into exactly the file its steps install. So a blob
// changed or cut since it streamed in is never applied, and installing a staged file needs no
// second pass over its bytes.
//
// Thread safety: one thread adds checks and finishes; the checks run on the pool's threads and
// share nothing but the first failure, kept under a mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "filesystem/base_filesystem.h"
#include "trovel/packed_solution.h"
#include "trovel/threadpool.h"
#include "trovel/update_solution.h"

class StagedChecks {
 public:
  // Checks the downloads of `solution` (only counted here) through `fs`, which must outlive this
  // object.
  StagedChecks(orvane::filesystem::base_filesystem const& fs, trovel::packed_solution const& solution);
  // Skips the checks that have not started and waits for the running ones.
  ~StagedChecks();
  StagedChecks(StagedChecks const&) = delete;
  StagedChecks& operator=(StagedChecks const&) = delete;

  // Starts the check of `download`, download `index` of the solution, whose blob is staged now
  // and whose file contents have `contentSize` bytes. Once one check failed, the later ones are
  // skipped.
  void add(std::size_t index, trovel::download_operation download, std::uint64_t contentSize);

  // Waits for every check added: clear when all passed, else the error of the first that failed
  // in download order (EBADMSG for contents that differ, ENODATA for LZMA data that cannot give
  // the file, or the file system's error), its address in `failed`.
  [[nodiscard]] std::error_code finish(std::string& failed);

 private:
  void check(std::size_t index, trovel::download_operation const& download, std::uint64_t contentSize);

  orvane::filesystem::base_filesystem const& fs;
  std::mutex mutex;
  std::size_t firstFailed;  // an index, or the number of downloads while none failed
  std::size_t downloads;
  std::error_code failure;
  std::string failedUrl;  // of the first that failed
  std::atomic<bool> stopping{false};
  std::unique_ptr<threadpool::Executer> pool;  // started at the first check
  bool noThreads = false;                      // the checks run on the adding thread
};
