#include "filesystem/tree_clone.h"

#include <cerrno>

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

  cloner make(fs, fresh, counts);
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
        if (!make.file(it->path, copy, it->status.permissions == perms::owner_exec, ec)) return false;
        break;
      default:
        break;
    }
  }
  ec = walk;
  return !ec;
}

}  // namespace orvane::filesystem
