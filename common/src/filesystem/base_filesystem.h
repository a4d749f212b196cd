// The file-system interface every component receives by reference. Every operation reports a
// failure through its std::error_code argument (an errno value in the generic category) and
// returns a separate functional result; nothing throws except on memory exhaustion.
// Implementations keep no state of their own, so one instance may be shared by many threads;
// a file_handle or a base_directory reader is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "filesystem/path.h"

namespace orvane::filesystem {

enum class file_type : std::int8_t {
  none = 0,  // no status; treat like not_found
  regular = 1,
  directory = 2,
  symlink = 3,
  block = 4,
  character = 5,
  fifo = 6,
  socket = 7,
  unknown = 9,  // any other type, and the result of a failed query
  not_found = -1,
};

// What file_status::permissions tells: only whether the owner may execute.
enum class perms : std::uint32_t {
  none = 0,        // owner-execute bit clear
  owner_exec = 1,  // owner-execute bit (0100) set
  unknown = 0xFFFF,
};

// Modification times: the system clock at microsecond resolution.
using file_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct file_status {
  file_type type = file_type::none;
  perms permissions = perms::unknown;
  // From the same query, so that one call per entry tells everything a folder walk needs: the
  // size of a regular file (0 for anything else) and the modification time.
  std::uint64_t size = 0;
  file_time last_write{};
};

struct space_info {
  bool valid = false;  // all four are zero on failure
  std::uint64_t capacity = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;
  bool read_only = false;    // mounted read-only
  std::uint64_t device = 0;  // the same for two paths on one file system
};

// An open buffered stream. Owns it: a handle that is destroyed while open closes its stream.
// close_file() closes it explicitly and reports the close's error.
class file_handle {
 public:
  file_handle() = default;
  explicit file_handle(std::FILE* stream) : stream_(stream) {}

  std::FILE* get() const { return stream_.get(); }
  bool is_open() const { return stream_ != nullptr; }
  explicit operator bool() const { return is_open(); }
  // Gives up ownership; the handle is not open afterwards.
  std::FILE* release() { return stream_.release(); }

 private:
  struct closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };
  std::unique_ptr<std::FILE, closer> stream_;
};

// A reader of one directory's entry names.
class base_directory {
 public:
  virtual ~base_directory() = default;
  // Sets `name` to the next entry's bare name ("." and ".." are skipped) and returns true.
  // At the end, or on a read error (which sets ec), clears `name`, becomes finished and
  // returns false.
  virtual bool advance(std::error_code& ec, std::string& name) = 0;
  virtual bool finished() const = 0;
  // The status of the entry `name` of this directory as symlink_status() gives it, read
  // relative to the open directory (no walk of the whole path again). False, with `status`
  // and ec untouched, when this reader cannot tell: the filesystem is then asked by path.
  virtual bool entry_status(std::string const& name, file_status& status, std::error_code& ec) const {
    (void)name;
    (void)status;
    (void)ec;
    return false;
  }
};

// The base versions of the virtual operations (but copy_file) fail with ENOTSUP and return the
// failure value named on each; posix_filesystem overrides them.
class base_filesystem {
 public:
  virtual ~base_filesystem() = default;

  // False on failure. A missing path (also below a regular file) is false with ec cleared.
  [[nodiscard]] virtual bool exists(path const& p, std::error_code& ec) const;
  // Follows links. Missing: not_found with ec cleared; failure: unknown with the error.
  [[nodiscard]] virtual file_status status(path const& p, std::error_code& ec) const;
  // As status(), but a final link is not followed.
  [[nodiscard]] virtual file_status symlink_status(path const& p, std::error_code& ec) const;
  // Size of a regular file; all bits set for anything else (ec cleared) or on failure.
  [[nodiscard]] virtual std::uint64_t file_size(path const& p, std::error_code& ec) const;
  // The link's whole target; the empty path on failure.
  [[nodiscard]] virtual path read_symlink(path const& p, std::error_code& ec) const;
  // Whether the path may be read and written; denial (EACCES, EROFS) is false with ec cleared.
  [[nodiscard]] virtual bool is_writable(path const& p, std::error_code& ec) const;
  // Always a reader; when the directory cannot be opened ec is set and the reader is finished.
  [[nodiscard]] virtual std::unique_ptr<base_directory> open_directory(path const& p, std::error_code& ec) const;
  // Of the file system holding p or its nearest existing ancestor; all zero on failure.
  [[nodiscard]] virtual space_info space(path const& p, std::error_code& ec) const;
  // Creates or truncates the file and makes it `size` bytes long. False on failure.
  virtual bool resize(path const& p, std::uint64_t size, std::error_code& ec) const;
  // The first of TMPDIR, TMP, TEMP, TEMPDIR that is an absolute path (empty or relative ones
  // count as unset), else "/tmp"; never fails (the base version sets ENOTSUP).
  [[nodiscard]] virtual path temp_directory_path(std::error_code& ec) const;
  // The empty path on failure.
  [[nodiscard]] virtual path getcwd(std::error_code& ec) const;
  virtual bool chdir(path const& p, std::error_code& ec) const;
  // The existing path resolved to an absolute one without links; the empty path on failure.
  [[nodiscard]] virtual path absolute_path(path const& p, std::error_code& ec) const;
  // An existing directory succeeds; an existing file or link fails with EEXIST. Mode 0775.
  virtual bool mkdir(path const& p, std::error_code& ec) const;
  // The directory must be empty.
  virtual bool rmdir(path const& p, std::error_code& ec) const;
  // Replaces an existing `to`.
  virtual bool rename(path const& from, path const& to, std::error_code& ec) const;
  // Creates `link` pointing to `target` (announced on the standard error stream).
  virtual bool symlink(path const& link, path const& target, std::error_code& ec) const;
  // Exchanges the existing entries `a` and `b` (two folders, say) in one atomic step. Where the
  // file system or the system cannot, fails with an error for which exchange_refused() is true,
  // and nothing changed.
  virtual bool exchange(path const& a, path const& b, std::error_code& ec) const;
  // Creates `link` as a second name of the existing regular file `existing` (never through a
  // link). False on failure: EXDEV across file systems, EPERM or ENOTSUP where links are refused.
  virtual bool hard_link(path const& existing, path const& link, std::error_code& ec) const;
  // Creates `to` as a copy-on-write clone of the regular file `from`, with its permission bits.
  // False on failure, `to` then absent (EOPNOTSUPP, ENOTTY, EXDEV or EINVAL where the file
  // system cannot clone).
  virtual bool clone_file(path const& from, path const& to, std::error_code& ec) const;
  // Copies through the sibling `to` + ".tmp", then renames it over `to`, so `to` is either
  // untouched or fully replaced. False on failure, the temporary removed when possible.
  virtual bool copy_file(path const& from, path const& to, bool executable, std::error_code& ec) const;
  // Sets (or clears) all three execute bits of a regular file; anything else is EINVAL.
  virtual bool set_executable(path const& p, bool executable, std::error_code& ec) const;
  // The modification time of p itself (a link is not followed); the epoch on failure.
  [[nodiscard]] virtual file_time last_write_time(path const& p, std::error_code& ec) const;
  // Creates `p` afresh for writing ("wb"): an entry of that name left over (a file, or a link,
  // which is removed and never followed) goes first, then the file is created exclusively and
  // without following links (O_CREAT|O_EXCL|O_NOFOLLOW), mode 0666 less the umask. A directory
  // there fails with EISDIR. A handle that is not open on failure.
  [[nodiscard]] virtual file_handle create_file(path const& p, std::error_code& ec) const;
  // The longest name of an entry and the longest path in the directory p, as the file system
  // holding it tells (pathconf); false on failure.
  virtual bool name_limits(path const& p, std::uint64_t& nameMax, std::uint64_t& pathMax, std::error_code& ec) const;
  // fopen modes: "rb", "r", "wb", "w". A handle that is not open on failure.
  [[nodiscard]] virtual file_handle open_file(path const& p, char const* mode, std::error_code& ec) const;
  // All bits set on failure (EINVAL for a handle that is not open). ec is not cleared on success.
  [[nodiscard]] virtual std::uint64_t file_size(file_handle const& file, std::error_code& ec) const;
  // Closes the stream; the handle is not open afterwards, also when the close fails.
  virtual bool close_file(file_handle& file, std::error_code& ec) const;
  // Reads up to `count` bytes into `out` (resized to what was read; a short read at the end of
  // the file succeeds). EIO on a stream error. ec is not cleared on success.
  virtual bool read_file(file_handle const& file, std::string& out, std::size_t count, std::error_code& ec) const;
  // Writes all `length` bytes. ec is not cleared on success.
  virtual bool write_file(file_handle const& file, void const* data, std::size_t length, std::error_code& ec) const;
  // The whole content of p into `out` when p is a regular file (a final link is followed) of at
  // most `limit` bytes; nothing else is opened in a way that could block (a pipe is refused, not
  // waited on), and no buffer beyond `limit` is reserved. False on failure, `out` then empty:
  // EINVAL for anything but a regular file, EFBIG for a larger file (also one that grows past
  // the limit while it is read), else the failed call's error.
  virtual bool read_regular_file(path const& p, std::uint64_t limit, std::string& out, std::error_code& ec) const;
  // Seeks to `offset` from the start. ec is not cleared on success.
  virtual bool set_file_pointer(file_handle const& file, std::uint64_t offset, std::error_code& ec) const;
  // Removes a file, a link or an empty directory.
  virtual bool remove_impl(path const& p, std::error_code& ec) const;
  // Flushes the file or directory p (a final link is followed) to stable storage, so that its
  // contents, or the entries created and renamed in it, survive a crash. False on failure.
  virtual bool sync(path const& p, std::error_code& ec) const;
  // Flushes every change of the file system holding p (a final link is followed) to stable
  // storage in one batch, which costs far less than flushing its changed files one by one; each
  // file's own sync afterwards still reports that file's write errors. False on failure, with
  // ENOTSUP where the system cannot.
  virtual bool sync_filesystem(path const& p, std::error_code& ec) const;

  // Composites built only on the operations above.

  // A missing path succeeds.
  bool remove(path const& p, std::error_code& ec) const;
  // Removes a file, a link (not followed) or a whole tree; the first child that cannot be
  // removed ends the walk with its error.
  bool recursive_remove(path const& p, std::error_code& ec) const;
  // Creates the directory and every missing parent; ENOTDIR when an ancestor is no directory.
  bool recursive_mkdir(path const& p, std::error_code& ec) const;
  // The answer of the nearest existing ancestor; false when none exists.
  [[nodiscard]] bool recursive_is_writable(path const& p, std::error_code& ec) const;
  // A rooted p unchanged; otherwise absolute_path(base) / p. The empty path on failure.
  [[nodiscard]] path absolute_path(path const& p, path const& base, std::error_code& ec) const;
  // The existing path absolute, without links, "." or ".."; the empty path on failure (ENOENT
  // when missing, ELOOP after 40 links).
  [[nodiscard]] path canonical(path const& p, std::error_code& ec) const;
  // canonical() of the longest existing head, the rest appended (normalized when it holds "."
  // or ".."). Neither reads nor writes ec; the empty path on failure.
  [[nodiscard]] path weakly_canonical(path const& p, std::error_code& ec) const;
  // p relative to base (both weakly canonical); p unchanged on failure (ENOENT for different
  // roots). Equal paths give the empty path.
  [[nodiscard]] path relative(path const& p, path const& base, std::error_code& ec) const;
  // Whether candidate is base or lies below it (both weakly canonical); false on failure.
  [[nodiscard]] bool is_in_subtree(path const& base, path const& candidate, std::error_code& ec) const;

 protected:
  base_filesystem() = default;
  base_filesystem(base_filesystem const&) = default;
  base_filesystem& operator=(base_filesystem const&) = default;
};

// Whether `ec`, from exchange(), means that the file system or the system cannot exchange
// entries at all (rather than that these entries cannot be).
[[nodiscard]] bool exchange_refused(std::error_code const& ec);

}  // namespace orvane::filesystem
