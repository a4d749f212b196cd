// The installation of staged files into a folder, several at once on a pool of worker threads,
// for one group of file writes (CopyFile and Decompress steps whose destinations differ). A
// staged file that one step alone installs was checked in the staging folder already (see
// staged_checks.h) and is renamed into place; one that several steps install, or one on another
// file system than the folder, is copied (and checked again) by each. The files in place are
// flushed in batches: the folder's whole file system once (far cheaper than writing each file
// back on its own, where the system can), then each file, which then finds little left to write
// and still reports its own write errors. Their folders are left to the caller.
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
  // into `folder`, through `fs`; `fs` and `shared` must outlive this object.
  FileInstalls(orvane::filesystem::base_filesystem const& fs, std::set<std::string> const& shared,
               orvane::filesystem::path folder);
  // Skips the installs that have not started and waits for the running ones.
  ~FileInstalls();
  FileInstalls(FileInstalls const&) = delete;
  FileInstalls& operator=(FileInstalls const&) = delete;

  // Starts installing the staged file of `operation` (a CopyFile or Decompress step) at
  // `destination`.
  void start(trovel::update_operation const& operation, orvane::filesystem::path const& destination);

  // Waits for the oldest install not waited for yet: clear when its file is in place and flushed,
  // else the error of its first failing step (a failed flush of the whole file system counts as
  // the flush of each file it covered). Once an install failed, those queued after it that have
  // not begun are skipped, those before it still run; the caller stops at that failure. The
  // files started so far are flushed together when the oldest one is waited for.
  [[nodiscard]] std::error_code wait();

 private:
  struct Pending {
    std::future<std::error_code> placed;
    orvane::filesystem::path destination;
    long long order = 0;
    bool flushing = false;  // `flushed` is set
    std::future<std::error_code> flushed;
  };

  std::error_code place(orvane::filesystem::path const& source, orvane::filesystem::path const& destination,
                        std::string const& sha1, std::uint64_t size, bool executable, bool shared) const;
  // Flushes the file system once, then each installed file, of all those started and not flushed.
  void flushPlaced();
  std::error_code flush(orvane::filesystem::path const& destination, long long order);
  void noteFailure(long long order);
  template <typename Task>
  std::future<std::error_code> run(Task&& task, long long order);

  orvane::filesystem::base_filesystem const& fs;
  std::set<std::string> const& sharedContents;  // SHA-1s that several steps install
  orvane::filesystem::path folder;
  bool wholeSync = true;  // false once the file system cannot be flushed at once
  std::atomic<bool> stopping{false};
  // The queue position of the first install (in queue order) that failed: those after it are
  // skipped, those before it still run, however the threads raced.
  std::atomic<long long> firstFailed{std::numeric_limits<long long>::max()};
  std::deque<Pending> pending;
  std::unique_ptr<threadpool::Executer> pool;  // started at the first install
  bool noThreads = false;                      // the installs run on the starting thread
  long long started = 0;
};
