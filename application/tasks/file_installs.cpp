#include "application/tasks/file_installs.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/tasks/trovel_update.h"

using orvane::filesystem::base_filesystem;
using orvane::filesystem::path;

namespace {

// Installs are mostly waits for the disk (renames, flushes): more of them at once than there are
// cores lets the file system commit more flushes together.
constexpr int kThreads = 16;

bool isFileWrite(trovel::update_operation const& operation) {
  return operation.type == trovel::operation_type::CopyFile || operation.type == trovel::operation_type::Decompress;
}

}  // namespace

// Found by sorting hashes of the SHA-1s first, so that a large release costs a word per file,
// not a text.
std::set<std::string> sharedContentsOf(trovel::packed_solution const& solution) {
  std::hash<std::string> const hash;
  std::vector<std::size_t> hashes;
  trovel::packed_solution::operation_reader all(solution);
  for (trovel::update_operation operation; all.next(operation);) {
    if (isFileWrite(operation)) hashes.push_back(hash(operation.sha1));
  }
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::size_t> repeated;
  for (auto same = std::adjacent_find(hashes.begin(), hashes.end()); same != hashes.end();
       same = std::adjacent_find(same + 1, hashes.end())) {
    if (repeated.empty() || repeated.back() != *same) repeated.push_back(*same);
  }
  std::vector<std::string> candidates;  // with a repeated hash
  trovel::packed_solution::operation_reader again(solution);
  for (trovel::update_operation operation; again.next(operation);) {
    if (isFileWrite(operation) && std::binary_search(repeated.begin(), repeated.end(), hash(operation.sha1))) {
      candidates.push_back(std::move(operation.sha1));
    }
  }
  std::sort(candidates.begin(), candidates.end());
  std::set<std::string> shared;
  for (auto same = std::adjacent_find(candidates.begin(), candidates.end()); same != candidates.end();
       same = std::adjacent_find(same + 1, candidates.end())) {
    shared.emplace(*same);
  }
  return shared;
}

FileInstalls::FileInstalls(base_filesystem const& fs, std::set<std::string> const& shared, path folder)
    : fs(fs), sharedContents(shared), folder(std::move(folder)) {}

FileInstalls::~FileInstalls() {
  stopping = true;
  pool.reset();
}

// On the pool, in `order` among the installs; on this thread when no threads can be had.
template <typename Task>
std::future<std::error_code> FileInstalls::run(Task&& task, long long order) {
  if (!pool && !noThreads) {
    try {
      pool = std::make_unique<threadpool::Executer>("install", kThreads);
    } catch (std::system_error const&) {
      noThreads = true;
    }
  }
  if (noThreads) {
    std::promise<std::error_code> done;
    done.set_value(task());
    return done.get_future();
  }
  return pool->addTask(std::forward<Task>(task), order);
}

void FileInstalls::noteFailure(long long order) {
  long long seen = firstFailed;
  while (order < seen && !firstFailed.compare_exchange_weak(seen, order)) {
  }
}

void FileInstalls::start(trovel::update_operation const& operation, path const& destination) {
  bool const shared = sharedContents.contains(operation.sha1);
  long long const order = started++;
  auto task = [this, source = operation.source, destination, sha1 = operation.sha1, size = operation.size,
               executable = trovel::isExecutable(operation.permissions), shared, order] {
    // Only installs queued after a failed one are skipped, so the waiting thread, which waits in
    // queue order, stops at that failure before it reaches them.
    if (stopping || order > firstFailed) return std::make_error_code(std::errc::operation_canceled);
    std::error_code const ec = place(source, destination, sha1, size, executable, shared);
    if (ec) noteFailure(order);
    return ec;
  };
  Pending next;
  next.placed = run(std::move(task), order);
  next.destination = destination;
  next.order = order;
  pending.push_back(std::move(next));
}

std::error_code FileInstalls::wait() {
  if (!pending.front().flushing) flushPlaced();
  Pending next = std::move(pending.front());
  pending.pop_front();
  return next.flushed.get();
}

void FileInstalls::flushPlaced() {
  std::vector<std::error_code> placed;
  for (Pending& install : pending) {
    if (!install.flushing) placed.push_back(install.placed.get());
  }
  std::error_code whole;
  bool const anyPlaced = std::any_of(placed.begin(), placed.end(), [](std::error_code const& ec) { return !ec; });
  if (wholeSync && anyPlaced && !fs.sync_filesystem(folder, whole) && whole == std::errc::not_supported) {
    // Each file alone, then.
    wholeSync = false;
    whole.clear();
  }
  std::size_t i = 0;
  for (Pending& install : pending) {
    if (install.flushing) continue;
    std::error_code const& own = placed[i++];
    std::error_code const ec = own ? own : whole;
    install.flushing = true;
    if (ec) {
      std::promise<std::error_code> failed;
      failed.set_value(ec);
      install.flushed = failed.get_future();
      continue;
    }
    install.flushed =
        run([this, destination = install.destination, order = install.order] { return flush(destination, order); },
            install.order);
  }
}

std::error_code FileInstalls::flush(path const& destination, long long order) {
  if (stopping || order > firstFailed) return std::make_error_code(std::errc::operation_canceled);
  std::error_code ec;
  if (!fs.sync(destination, ec)) noteFailure(order);
  return ec;
}

std::error_code FileInstalls::place(path const& source, path const& destination, std::string const& sha1,
                                    std::uint64_t size, bool executable, bool shared) const {
  std::error_code ec;
  bool renamed = false;
  if (!shared) {
    if (!fs.set_executable(source, executable, ec)) return ec;
    renamed = fs.rename(source, destination, ec);
    // On another file system the bytes are copied after all.
    if (!renamed && ec != std::errc::cross_device_link) return ec;
  }
  if (!renamed) ec = writeVerifiedFile(fs, source, destination, {sha1, size}, false, executable);
  return ec;
}
