#include "filesystem/tree_clone.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "filesystem/errno_error.h"
#include "filesystem/recursive_directory_iterator.h"

namespace orvane::filesystem {
namespace {

// A failure that will be the same for every other file of the tree, so the way is not tried
// again: another file system, or one that has no such thing.
bool refusedForGood(std::error_code const& ec) {
  return ec == std::errc::cross_device_link || ec == std::errc::operation_not_permitted ||
         ec == std::errc::not_supported || ec == std::errc::operation_not_supported ||
         ec == std::errc::inappropriate_io_control_operation || ec == std::errc::invalid_argument ||
         ec == std::errc::function_not_supported;
}

class cloner {
 public:
  cloner(base_filesystem const& fs, std::vector<path>& fresh, tree_clone_counts& counts)
      : fs(fs), fresh(fresh), counts(counts) {}

  bool file(path const& from, path const& to, bool executable, std::error_code& ec) {
    if (linking) {
      if (fs.hard_link(from, to, ec)) {
        ++counts.linked;
        return true;
      }
      if (refusedForGood(ec)) linking = false;
    }
    if (cloning) {
      if (fs.clone_file(from, to, ec)) {
        ++counts.cloned;
        fresh.push_back(to);
        return true;
      }
      if (refusedForGood(ec)) cloning = false;
    }
    if (!fs.copy_file(from, to, executable, ec)) return false;
    ++counts.copied;
    fresh.push_back(to);
    return true;
  }

 private:
  base_filesystem const& fs;
  std::vector<path>& fresh;
  tree_clone_counts& counts;
  bool linking = true;
  bool cloning = true;
};

// A regular file of the tree and where its clone goes.
struct file_job {
  path from;
  path to;
  bool executable;
};

// Links (or clones, or copies) are metadata changes that wait for the file system, not for a
// core: the files are shared out among this many threads.
constexpr unsigned kThreads = 8;
// Fewer files than this are cloned on the calling thread.
constexpr std::size_t kFilesPerThread = 64;

// Clones every `stride`-th of `jobs` from `first` on, until one fails or `failed` is set;
// the first failure in ec.
void clone_files(base_filesystem const& fs, std::vector<file_job> const& jobs, std::size_t first, std::size_t stride,
                 std::vector<path>& fresh, tree_clone_counts& counts, std::atomic<bool>& failed, std::error_code& ec) {
  cloner make(fs, fresh, counts);
  for (std::size_t i = first; i < jobs.size() && !failed; i += stride) {
    if (!make.file(jobs[i].from, jobs[i].to, jobs[i].executable, ec)) {
      failed = true;
      return;
    }
  }
}

// Clones `jobs` on up to kThreads threads (on this one when none can be started), adding to
// `fresh` and `counts`. False on the first failure (ec set).
bool clone_all(base_filesystem const& fs, std::vector<file_job> const& jobs, std::vector<path>& fresh,
               tree_clone_counts& counts, std::error_code& ec) {
  std::size_t const shares = std::clamp<std::size_t>(jobs.size() / kFilesPerThread, 1, kThreads);
  struct share {
    std::vector<path> fresh;
    tree_clone_counts counts;
    std::error_code ec;
  };
  std::vector<share> results(shares);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  std::size_t started = 1;
  for (; started < shares; ++started) {
    try {
      threads.emplace_back([&, started] {
        share& mine = results[started];
        clone_files(fs, jobs, started, shares, mine.fresh, mine.counts, failed, mine.ec);
      });
    } catch (std::system_error const&) {
      break;
    }
  }
  // This thread takes the first share and any whose thread could not be started.
  for (std::size_t i = 0; i < shares; i = i == 0 ? started : i + 1) {
    share& mine = results[i];
    clone_files(fs, jobs, i, shares, mine.fresh, mine.counts, failed, mine.ec);
  }
  for (std::thread& thread : threads) thread.join();
  for (share& done : results) {
    if (done.ec && !ec) ec = done.ec;
    fresh.insert(fresh.end(), done.fresh.begin(), done.fresh.end());
    counts.linked += done.counts.linked;
    counts.cloned += done.counts.cloned;
    counts.copied += done.counts.copied;
  }
  return !ec;
}

}  // namespace

bool clone_tree(base_filesystem const& fs, path const& from, path const& to, std::vector<path>& fresh,
                tree_clone_counts& counts, std::error_code& ec) {
  file_status const there = fs.symlink_status(to, ec);
  if (ec) return false;
  if (there.type != file_type::not_found) {
    ec = detail::errno_error(EEXIST);
    return false;
  }
  file_status const source = fs.symlink_status(from, ec);
  if (ec) return false;
  if (source.type != file_type::directory) {
    ec = detail::errno_error(source.type == file_type::not_found ? ENOENT : ENOTDIR);
    return false;
  }
  if (!fs.mkdir(to, ec)) return false;
  fresh.push_back(to);

  // The walk makes the folders and links; the files follow once they all have their folders.
  std::vector<file_job> jobs;
  std::size_t const depth = from.components.size();
  std::error_code walk;
  for (recursive_directory_iterator it(fs, from, walk); !walk && !it.at_end(); ++it) {
    path relative = it->path;
    relative.erase_first_n(depth);
    relative.root.clear();
    path const copy = to / relative;
    switch (it->status.type) {
      case file_type::directory:
        if (!fs.mkdir(copy, ec)) return false;
        fresh.push_back(copy);
        break;
      case file_type::symlink: {
        path const target = fs.read_symlink(it->path, ec);
        if (ec || !fs.symlink(copy, target, ec)) return false;
        break;
      }
      case file_type::regular:
        jobs.push_back({it->path, copy, it->status.permissions == perms::owner_exec});
        break;
      default:
        break;
    }
  }
  ec = walk;
  return !ec && clone_all(fs, jobs, fresh, counts, ec);
}

}  // namespace orvane::filesystem
