/*
 * Supplies the fallback for each virtual file-system operation and builds the multi-step
 * operations (copy, tree removal, nested folder creation, path resolution) on top of them. The
 * composites call the virtual functions on this object, so a derived class changes their effect by
 * overriding the single steps. Path questions run through one chain: relative() and
 * is_in_subtree() use weaklyCanonical(), which finds the existing head of a path and hands it to
 * canonical() to resolve links. Cleanup steps write to separate error codes, so that the caller
 * sees the error that stopped the work and not a later one.
 */
#include "filesystem/base_filesystem.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <utility>

#include "filesystem/errno_error.h"

namespace orvane::filesystem {
namespace {

using detail::errno_error;

// Zero is a valid length for an empty file, so a failed size query needs a value that cannot be
// mistaken for one.
constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
// 32768 bytes per read, which bounds the memory copy_file() needs whatever the size of the file.
constexpr std::size_t kCopyChunk = 0x8000;
// The number of links canonical() follows before it gives up on a cycle (as the kernel does).
constexpr int kMaxLinks = 40;

// exchange_refused() accepts this error, so a file system that leaves exchange() at its base
// version counts as one that cannot exchange entries.
std::error_code notSupported() { return errno_error(ENOTSUP); }

bool isMissing(file_type type) { return type == file_type::not_found || type == file_type::none; }

// What the base returns for a directory it cannot open: finished from the start.
class no_directory final : public base_directory {
 public:
  bool advance(std::error_code& ec, std::string& name) override {
    ec = errno_error(EINVAL);
    name.clear();
    return false;
  }
  bool finished() const override { return true; }
};

// Climbs to the nearest existing directory, then creates the missing ones on the way back down.
// With only /a present, /a/b/c recurses to /a, then makes /a/b and after it /a/b/c. The type comes
// from status(), so a link to a directory counts as a directory. Levels already made stay when a
// deeper one fails.
bool recursiveMkdirStep(base_filesystem const& fs, path const& p, std::error_code& ec) {
  file_status const st = fs.status(p, ec);
  // ENOENT is let through because it only says that this level still has to be made; any other
  // error ends the climb.
  if (ec && ec != errno_error(ENOENT)) return false;
  if (st.type == file_type::directory) {
    ec.clear();
    return true;
  }
  if (isMissing(st.type)) {
    // Ends the recursion: a path without components has no parent left to create.
    if (p.components.empty()) {
      ec = errno_error(ENOENT);
      return false;
    }
    if (!recursiveMkdirStep(fs, p.parent_path(), ec)) return false;
    return fs.mkdir(p, ec);
  }
  ec = errno_error(ENOTDIR);
  return false;
}

// weakly_canonical() that tells its failure in `failure` instead of hiding it.
path weaklyCanonical(base_filesystem const& fs, path const& p, std::error_code& failure) {
  failure.clear();
  if (p.components.empty()) return p.lexically_normal();
  // head shrinks from the right while tailStart keeps pace as the index of the first component cut
  // off. For /a/b/x/y with only /a/b present, tailStart goes 4, 3, 2, which leaves the head /a/b
  // and the tail x/y.
  path head = p;
  std::size_t tailStart = p.components.size();
  for (;;) {
    std::error_code statusError;
    file_status const st = fs.status(head, statusError);
    if (st.type == file_type::not_found) {
      head = head.parent_path();
      --tailStart;
      // No component of p exists, so there is no link to resolve and tidying the text is enough.
      if (head.components.empty()) return p.lexically_normal();
      continue;
    }
    // An unreadable level is not a missing one. Climbing past it could skip a link and give a
    // wrong answer, so the search stops; EIO stands in when the query gave no error of its own.
    if (st.type == file_type::unknown) {
      failure = statusError ? statusError : errno_error(EIO);
      return path();
    }
    break;
  }
  path tail;
  bool hasDots = false;
  for (auto it = std::next(p.components.begin(), static_cast<std::ptrdiff_t>(tailStart)); it != p.components.end();
       ++it) {
    std::string_view const component = *it;
    hasDots = hasDots || component == "." || component == "..";
    tail /= component;
  }
  head = fs.canonical(head, failure);
  if (failure) return path();
  if (tail.empty()) return head;
  // Dots are folded only after the head has been resolved. Folding them earlier could cancel a
  // link against a following "..", although the parent of the link's target may be another folder.
  if (hasDots) return (head / tail).lexically_normal();
  return head / tail;
}

}  // namespace

// This and the following fallbacks up to sync_filesystem() ignore their path and handle arguments,
// overwrite ec and touch nothing on disk.
bool base_filesystem::exists(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

// The type has to be unknown and not not_found: weaklyCanonical() looks at the type before the
// error, so not_found would send it up to the root and hide the failure.
file_status base_filesystem::status(path const&, std::error_code& ec) const {
  ec = notSupported();
  return {file_type::unknown, perms::unknown};
}

file_status base_filesystem::symlink_status(path const&, std::error_code& ec) const {
  ec = notSupported();
  return {file_type::unknown, perms::unknown};
}

std::uint64_t base_filesystem::file_size(path const&, std::error_code& ec) const {
  ec = notSupported();
  return kNoSize;
}

path base_filesystem::read_symlink(path const&, std::error_code& ec) const {
  ec = notSupported();
  return path();
}

bool base_filesystem::is_writable(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

// Returns a reader that is already finished instead of a null pointer, so a caller may use the
// result without a null check.
std::unique_ptr<base_directory> base_filesystem::open_directory(path const&, std::error_code& ec) const {
  ec = notSupported();
  return std::make_unique<no_directory>();
}

space_info base_filesystem::space(path const&, std::error_code& ec) const {
  ec = notSupported();
  return {};
}

bool base_filesystem::resize(path const&, std::uint64_t, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

file_handle base_filesystem::create_file(path const&, std::error_code& ec) const {
  ec = notSupported();
  return file_handle();
}

bool base_filesystem::name_limits(path const&, std::uint64_t& nameMax, std::uint64_t& pathMax,
                                  std::error_code& ec) const {
  nameMax = 0;
  pathMax = 0;
  ec = notSupported();
  return false;
}

path base_filesystem::temp_directory_path(std::error_code& ec) const {
  ec = notSupported();
  return path();
}

path base_filesystem::getcwd(std::error_code& ec) const {
  ec = notSupported();
  return path();
}

bool base_filesystem::chdir(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

path base_filesystem::absolute_path(path const&, std::error_code& ec) const {
  ec = notSupported();
  return path();
}

bool base_filesystem::mkdir(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::rmdir(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::rename(path const&, path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::symlink(path const&, path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::exchange(path const&, path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::hard_link(path const&, path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::clone_file(path const&, path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::set_executable(path const&, bool, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

file_time base_filesystem::last_write_time(path const&, std::error_code& ec) const {
  ec = notSupported();
  return file_time();
}

file_handle base_filesystem::open_file(path const&, char const*, std::error_code& ec) const {
  ec = notSupported();
  return file_handle();
}

std::uint64_t base_filesystem::file_size(file_handle const&, std::error_code& ec) const {
  ec = notSupported();
  return kNoSize;
}

bool base_filesystem::close_file(file_handle&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::read_file(file_handle const&, std::string&, std::size_t, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::write_file(file_handle const&, void const*, std::size_t, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

// out is emptied as well, so content from an earlier read cannot pass for this file's.
bool base_filesystem::read_regular_file(path const&, std::uint64_t, std::string& out, std::error_code& ec) const {
  out.clear();
  ec = notSupported();
  return false;
}

bool base_filesystem::set_file_pointer(file_handle const&, std::uint64_t, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::remove_impl(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::sync(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::sync_filesystem(path const&, std::error_code& ec) const {
  ec = notSupported();
  return false;
}

bool base_filesystem::copy_file(path const& from, path const& to, bool executable, std::error_code& ec) const {
  file_handle source = open_file(from, "rb", ec);
  if (ec) return false;
  path const temporary = path::fromAbstractPath(to.toAbstractPath() + ".tmp");
  // Created afresh, so an entry already there (a leftover, or a link that would lead the write
  // elsewhere) is removed, never written through.
  file_handle target = create_file(temporary, ec);
  if (ec) {
    std::error_code ignored;
    close_file(source, ignored);
    return false;
  }

  std::string chunk;
  // An empty chunk marks the end of the file. A file of 70000 bytes arrives as 32768, 32768 and
  // 4464 bytes, and a fourth, empty read ends the loop.
  while (read_file(source, chunk, kCopyChunk, ec) && !chunk.empty()) {
    if (!write_file(target, chunk.data(), chunk.size(), ec) || ec) break;
  }

  std::error_code other;
  close_file(source, other);
  // Buffered bytes may reach the file only at this close, so its error means an incomplete copy
  // and must land in ec. If ec already holds an earlier error, the close reports into other and
  // the first cause is kept.
  close_file(target, ec ? other : ec);

  if (!ec) {
    // The execute bits are set before the rename, so the new file never appears under its final
    // name with the wrong ones.
    set_executable(temporary, executable, ec);
    if (!ec) rename(temporary, to, ec);
    if (!ec) return true;
  }

  std::error_code cleanup;
  file_status const st = symlink_status(temporary, cleanup);
  if (!cleanup && !isMissing(st.type)) remove_impl(temporary, cleanup);
  return false;
}

bool base_filesystem::remove(path const& p, std::error_code& ec) const {
  // The link itself is queried, so a link whose target is gone is still found and removed;
  // status() would report it as missing.
  file_status const st = symlink_status(p, ec);
  if (ec) return false;
  if (isMissing(st.type)) return true;
  return remove_impl(p, ec);
}

bool base_filesystem::recursive_remove(path const& p, std::error_code& ec) const {
  file_status const st = symlink_status(p, ec);
  if (ec) return false;
  if (isMissing(st.type)) return true;
  // A link to a directory has the type symlink and leaves here, so the tree it points to is not
  // entered.
  if (st.type != file_type::directory) return remove_impl(p, ec);

  std::unique_ptr<base_directory> const reader = open_directory(p, ec);
  if (ec) return false;
  bool ok = true;
  for (;;) {
    if (reader->finished()) {
      std::error_code rmdirError;
      if (!rmdir(p, rmdirError)) {
        if (!ec) ec = rmdirError;
        return false;
      }
      return ok;
    }
    std::string name;
    bool const delivered = reader->advance(ec, name);
    // A child's error left in ec ends the walk here, so the directory itself stays.
    if (ec) return false;
    if (delivered) {
      std::error_code childError;
      if (!recursive_remove(p / name, childError)) {
        if (!ec) ec = childError;
        ok = false;
      }
    }
  }
}

bool base_filesystem::recursive_mkdir(path const& p, std::error_code& ec) const {
  path target;
  if (!p.root.empty()) {
    // Dots are folded before anything is created, so a/../b makes only b and not a.
    target = p.lexically_normal();
  } else {
    path const cwd = getcwd(ec);
    if (ec) return false;
    target = (cwd / p).lexically_normal();
  }
  return recursiveMkdirStep(*this, target, ec);
}

bool base_filesystem::recursive_is_writable(path const& p, std::error_code& ec) const {
  path current = p;
  for (;;) {
    bool const present = exists(current, ec);
    if (ec) return false;
    if (present) return is_writable(current, ec);
    // The root itself has been asked by now, so there is nothing above it to try.
    if (current.components.empty()) return false;
    current = current.parent_path();
  }
}

path base_filesystem::absolute_path(path const& p, path const& base, std::error_code& ec) const {
  if (!p.root.empty()) {
    ec.clear();
    return p;
  }
  // Only base is resolved on disk; p is appended as it stands and need not exist.
  path const absoluteBase = absolute_path(base, ec);
  if (ec) return path();
  return absoluteBase / p;
}

path base_filesystem::canonical(path const& p, std::error_code& ec) const {
  (void)getcwd(ec);
  if (ec) return path();
  path source = p.root.empty() ? absolute_path(p, ec) : p;
  if (ec) return path();

  std::error_code statusError;
  // status() follows links, so a link whose target is missing is turned away here with ENOENT
  // before the walk starts.
  file_status const st = status(source, statusError);
  if (statusError) {
    ec = statusError;
    return path();
  }
  if (st.type == file_type::not_found) {
    ec = errno_error(ENOENT);
    return path();
  }

  // Through the loop, result holds the part resolved so far and i is the next component of source
  // to examine.
  path result({}, source.root);
  int linksFollowed = 0;
  std::size_t i = 0;
  while (i < source.components.size()) {
    std::string_view const component = source.components[i];
    if (component == ".") {
      ++i;
      continue;
    }
    if (component == "..") {
      // The components in result are already free of links, so dropping the last one gives the
      // real parent. At the root there is nothing to drop and ".." has no effect.
      if (!result.components.empty()) result.components.pop_back();
      ++i;
      continue;
    }
    result.components.push_back(component);
    file_status const entry = symlink_status(result, ec);
    if (ec) return path();
    if (entry.type != file_type::symlink) {
      ++i;
      continue;
    }
    // Link number 41 fails, which is what ends a cycle of links.
    if (++linksFollowed > kMaxLinks) {
      ec = errno_error(ELOOP);
      return path();
    }
    path const target = read_symlink(result, ec);
    if (ec) return path();
    path const rest(std::next(source.components.begin(), static_cast<std::ptrdiff_t>(i) + 1), source.components.end(),
                    "");
    // A relative target counts from the folder holding the link, an absolute one replaces
    // everything before it. With /a/link pointing to ../b, /a/link/c becomes /a/../b/c. The walk
    // then restarts at the root, because the target may bring links and dots of its own, and ends
    // at /b/c.
    source = target.root.empty() ? result.parent_path() / target / rest : target / rest;
    result = path({}, source.root);
    i = 0;
  }
  ec.clear();
  return result;
}

path base_filesystem::weakly_canonical(path const& p, std::error_code&) const {
  std::error_code ignored;
  return weaklyCanonical(*this, p, ignored);
}

path base_filesystem::relative(path const& p, path const& base, std::error_code& ec) const {
  ec.clear();
  path const target = weaklyCanonical(*this, p, ec);
  if (ec) return p;
  path const from = weaklyCanonical(*this, base, ec);
  if (ec) return p;
  if (target.root != from.root) {
    ec = errno_error(ENOENT);
    return p;
  }
  auto const [firstDifferent, unused] =
      std::mismatch(target.components.begin(), target.components.end(), from.components.begin(), from.components.end());
  (void)unused;
  // The shared prefix has the same length in both paths, so this index also fits from. For target
  // /a/b/c and base /a/d/e it is 1: two components of the base remain, giving ../../, and the
  // result is ../../b/c.
  auto const common = static_cast<std::size_t>(firstDifferent - target.components.begin());
  std::string ups;
  for (std::size_t i = common; i < from.components.size(); ++i) ups += "../";
  path result = path::fromUnixyPath(ups);
  for (auto it = firstDifferent; it != target.components.end(); ++it) result /= *it;
  return result;
}

bool base_filesystem::is_in_subtree(path const& base, path const& candidate, std::error_code& ec) const {
  path const root = weaklyCanonical(*this, base, ec);
  if (ec) return false;
  path const inside = weaklyCanonical(*this, candidate, ec);
  if (ec) return false;
  if (root.root != inside.root) return false;
  // std::equal below reads as many components from inside as root has, so this check keeps it
  // within range. Whole components are compared: /a/bc is not below /a/b, while /a/b/c is.
  if (root.components.size() > inside.components.size()) return false;
  return std::equal(root.components.begin(), root.components.end(), inside.components.begin());
}

bool exchange_refused(std::error_code const& ec) {
  // The numbers below are errno values; in another category the same number may mean something
  // else.
  if (ec.category() != std::generic_category()) return false;
  int const value = ec.value();
  // ENOTSUP and EOPNOTSUPP are one number on some systems, Linux among them; a chain of
  // comparisons allows that, where equal case labels in a switch would not compile.
  return value == EINVAL || value == ENOSYS || value == ENOTSUP || value == EOPNOTSUPP;
}

}  // namespace orvane::filesystem
