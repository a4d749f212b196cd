// The installation of staged files into a folder, several at once on a pool of worker threads,
// for one group of file writes (CopyFile and Decompress steps whose destinations differ). A
// staged file that one step alone installs was checked in the staging folder already (see
// staged_checks.h) and is renamed into place; one that several steps install, or one on another
// file system than the folder, is copied (and checked again) by each. Every installed file is
// flushed to stable storage as soon as it is in place; its folder is left to the caller.
//
// Thread safety: one thread starts the installs and waits for them; the installs run on the
// pool's threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "trovel/packed_solution.h"
#include "trovel/threadpool.h"
#include "trovel/update_solution.h"

// The SHA-1s that several file writes among the steps of `solution` install: each of those
// writes copies its staged file, where a file one step installs is renamed into place.
[[nodiscard]] std::set<std::string> sharedContentsOf(trovel::packed_solution const& solution);

class FileInstalls {
 public:
  // For the file writes of a solution whose shared contents (sharedContentsOf) are `shared`,
  // through `fs`; both must outlive this object.
  FileInstalls(orvane::filesystem::base_filesystem const& fs, std::set<std::string> const& shared);
  // Skips the installs that have not started and waits for the running ones.
  ~FileInstalls();
  FileInstalls(FileInstalls const&) = delete;
  FileInstalls& operator=(FileInstalls const&) = delete;

  // Starts installing the staged file of `operation` (a CopyFile or Decompress step) at
  // `destination`.
  void start(trovel::update_operation const& operation, orvane::filesystem::path const& destination);

  // Waits for the oldest install not waited for yet: clear when its file is in place and flushed,
  // else the error of its first failing step. Once an install failed, those queued after it that
  // have not begun are skipped, those before it still run; the caller stops at that failure.
  [[nodiscard]] std::error_code wait();

 private:
  std::error_code install(orvane::filesystem::path const& source, orvane::filesystem::path const& destination,
                          std::string const& sha1, std::uint64_t size, bool executable, bool shared) const;

  orvane::filesystem::base_filesystem const& fs;
  std::set<std::string> const& sharedContents;  // SHA-1s that several steps install
  std::atomic<bool> stopping{false};
  // The queue position of the first install (in queue order) that failed: those after it are
  // skipped, those before it still run, however the threads raced.
  std::atomic<long long> firstFailed{std::numeric_limits<long long>::max()};
  std::deque<std::future<std::error_code>> pending;
  std::unique_ptr<threadpool::Executer> pool;  // started at the first install
  bool noThreads = false;                      // the installs run on the starting thread
  long long started = 0;
};
