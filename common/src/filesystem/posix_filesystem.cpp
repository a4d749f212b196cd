/*
 * Turns file operations into POSIX and stdio calls and hands failures back through ec. Paths
 * become strings through native; calls that return 0 or -1 mostly go through report, which reads
 * errno, while stat results go through statusFrom, where a missing name is an answer and no error.
 * Stream functions take a file_handle, as open_file and create_file return it, and act on that
 * stream's one position and error flag. On success read_file, write_file, set_file_pointer and the
 * file_size of a handle leave ec as it was, so callers have to pass it in clear.
 */
#include "filesystem/posix_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "filesystem/errno_error.h"
#include "filesystem/file_calls.h"
#include "filesystem/folder_calls.h"

namespace orvane::filesystem {
namespace {

using detail::errno_error;
using detail::last_errno_error;

constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
constexpr file_status kUnknownStatus{file_type::unknown, perms::unknown};
constexpr file_status kNotFoundStatus{file_type::not_found, perms::unknown};

std::string native(path const& p) { return p.toUnixyPath(); }

bool retryable(int error) { return error == EINTR || error == EAGAIN; }

// Reports the current errno into ec unless the call succeeded; returns success.
bool report(int result, std::error_code& ec) {
  // errno is read here, so nothing that could change it may run between the failed call and this
  // one. Temporaries such as native(p) in the argument live until the whole expression ends, past
  // this read.
  if (result != 0) {
    ec = last_errno_error();
    return false;
  }
  ec.clear();
  return true;
}

// call(fd) on a read-only descriptor of `file` (enough for a flush, and the only kind a directory
// gives), closed afterwards; -1 with errno set when it cannot be opened or the call fails.
int onReadOnlyDescriptor(std::string const& file, int (*call)(int)) {
  int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int const result = call(fd);
  int const error = errno;
  ::close(fd);
  errno = error;
  return result;
}

file_type typeOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return file_type::regular;
    case S_IFDIR:
      return file_type::directory;
    case S_IFLNK:
      return file_type::symlink;
    case S_IFBLK:
      return file_type::block;
    case S_IFCHR:
      return file_type::character;
    case S_IFIFO:
      return file_type::fifo;
    case S_IFSOCK:
      return file_type::socket;
    default:
      return file_type::unknown;
  }
}

file_time modificationTime(struct stat const& st) {
  return file_time(std::chrono::microseconds(detail::modificationTimeMicros(st)));
}

// The status a stat-class call gave, `result` being its return value.
file_status statusFrom(int result, struct stat const& st, std::error_code& ec) {
  if (result != 0) {
    int const error = errno;
    // For "a/b", ENOENT means there is no such entry and ENOTDIR that "a" is no directory. Other
    // errors, such as EACCES, leave open whether the file exists and go to ec.
    if (error == ENOENT || error == ENOTDIR) {
      ec.clear();
      return kNotFoundStatus;
    }
    ec = errno_error(error);
    return kUnknownStatus;
  }
  ec.clear();
  // Only the owner's execute bit is kept: 0755 gives owner_exec, 0655 gives none. The size of
  // anything but a regular file is reported as 0.
  return {typeOf(st.st_mode), (st.st_mode & S_IXUSR) != 0 ? perms::owner_exec : perms::none,
          S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0, modificationTime(st)};
}

file_status statusOf(path const& p, bool followLinks, std::error_code& ec) {
  struct stat st {};
  std::string const name = native(p);
  int const result = followLinks ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
  return statusFrom(result, st, ec);
}

// Closes the descriptor it owns.
class owned_fd {
 public:
  explicit owned_fd(int fd) : fd_(fd) {}
  ~owned_fd() { ::close(fd_); }
  owned_fd(owned_fd const&) = delete;
  owned_fd& operator=(owned_fd const&) = delete;

 private:
  int fd_;
};

struct dir_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Reads one directory stream, which it owns and closes. A null stream, from a failed opendir, is
// accepted: the object is finished from the start, advance reports EINVAL and entry_status returns
// false with ec untouched.
class posix_directory final : public base_directory {
 public:
  explicit posix_directory(DIR* dir) : dir_(dir), finished_(dir == nullptr) {}

  bool advance(std::error_code& ec, std::string& name) override {
    if (!dir_) {
      ec = errno_error(EINVAL);
      name.clear();
      finished_ = true;
      return false;
    }
    for (;;) {
      // readdir returns null both at the end and on an error; only errno tells them apart, so it
      // has to be 0 before the call.
      errno = 0;
      dirent const* entry = ::readdir(dir_.get());
      if (entry == nullptr) {
        // At a plain end ec keeps its earlier value, so the caller has to pass it in clear to tell
        // the end from an error.
        if (errno != 0) ec = errno_error(errno);
        name.clear();
        finished_ = true;
        return false;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      name = entry->d_name;
      return true;
    }
  }

  bool finished() const override { return finished_; }

  bool entry_status(std::string const& name, file_status& status, std::error_code& ec) const override {
    if (!dir_) return false;
    struct stat st {};
    // The lookup starts from the open descriptor, so it still works when the directory is renamed
    // during the walk. A failed lookup returns true as well, with the error in ec; an entry
    // deleted meanwhile reads as not_found.
    int const result = ::fstatat(::dirfd(dir_.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    status = statusFrom(result, st, ec);
    return true;
  }

 private:
  std::unique_ptr<DIR, dir_closer> dir_;
  bool finished_;
};

}  // namespace

bool posix_filesystem::exists(path const& p, std::error_code& ec) const {
  file_status const st = statusOf(p, /*followLinks=*/true, ec);
  return !ec && st.type != file_type::not_found;
}

file_status posix_filesystem::status(path const& p, std::error_code& ec) const {
  return statusOf(p, /*followLinks=*/true, ec);
}

file_status posix_filesystem::symlink_status(path const& p, std::error_code& ec) const {
  return statusOf(p, /*followLinks=*/false, ec);
}

std::uint64_t posix_filesystem::file_size(path const& p, std::error_code& ec) const {
  struct stat st {};
  if (!report(::stat(native(p).c_str(), &st), ec)) return kNoSize;
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : kNoSize;
}

path posix_filesystem::read_symlink(path const& p, std::error_code& ec) const {
  std::string const name = native(p);
  struct stat st {};
  if (!report(::lstat(name.c_str(), &st), ec)) return path();
  // Some links (those of /proc, for one) store a size of 0 or less than their target's length.
  std::vector<char> buffer(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 1024);
  for (;;) {
    ssize_t const length = ::readlink(name.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      ec = last_errno_error();
      return path();
    }
    // readlink cuts a long target silently, so only a result shorter than the buffer is known to
    // be whole. With st_size 10 the buffer holds 11 bytes: a length of 10 is complete, a length of
    // 11 may be cut and is read again with 22.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      ec.clear();
      return path::fromUnixyPath(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool posix_filesystem::is_writable(path const& p, std::error_code& ec) const {
  if (::access(native(p).c_str(), R_OK | W_OK) == 0) {
    ec.clear();
    return true;
  }
  int const error = errno;
  // These two mean a plain no. Anything else, a missing file included, is an error.
  if (error == EROFS || error == EACCES) {
    ec.clear();
  } else {
    ec = errno_error(error);
  }
  return false;
}

std::unique_ptr<base_directory> posix_filesystem::open_directory(path const& p, std::error_code& ec) const {
  DIR* const dir = ::opendir(native(p).c_str());
  if (dir == nullptr) {
    ec = last_errno_error();
  } else {
    ec.clear();
  }
  // The object is returned even after a failure, so the caller gets a non-null pointer and has to
  // look at ec.
  return std::make_unique<posix_directory>(dir);
}

space_info posix_filesystem::space(path const& p, std::error_code& ec) const {
  // A path yet to be created is measured at its nearest existing ancestor: with only "/data"
  // present, "/data/new/sub" climbs two steps. A relative path can end at the empty path, which
  // native writes as ".", the current directory.
  path reached = p;
  while (!reached.components.empty()) {
    file_status const st = status(reached, ec);
    if (ec) return {};
    if (st.type != file_type::not_found) break;
    reached = reached.parent_path();
  }
  struct statvfs info {};
  if (!report(::statvfs(native(reached).c_str(), &info), ec)) return {};
  struct stat st {};
  if (!report(::stat(native(reached).c_str(), &st), ec)) return {};
  // The block counts are in units of f_frsize: 1000 blocks of 4096 give 4,096,000 bytes. f_bsize
  // stands in where f_frsize is 0.
  std::uint64_t const block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return {true,
          block * info.f_blocks,
          block * info.f_bfree,
          block * info.f_bavail,
          (info.f_flag & ST_RDONLY) != 0,
          static_cast<std::uint64_t>(st.st_dev)};
}

// On success the file has exactly `size` zero bytes and is created when missing; once it is
// opened, earlier contents are gone even if a later step fails.
bool posix_filesystem::resize(path const& p, std::uint64_t size, std::error_code& ec) const {
  file_handle file = open_file(p, "w", ec);
  if (ec) return false;
  if (!file) {
    ec = errno_error(EINVAL);
    return false;
  }
  // "w" has truncated the file already; a size of 0 needs no byte written.
  if (size > 0) {
    if (size - 1 > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      ec = errno_error(EFBIG);
    } else if (::fseeko(file.get(), static_cast<off_t>(size - 1), SEEK_SET) != 0) {
      ec = last_errno_error();
    } else {
      // One byte at offset size - 1 sets the length, and the skipped range reads as zeros: for
      // size 5 the seek goes to 4 and the write fills byte 4.
      char const zero = 0;
      for (;;) {
        errno = 0;
        if (std::fwrite(&zero, 1, 1, file.get()) == 1) break;
        if (!retryable(errno)) {
          ec = last_errno_error();
          break;
        }
        std::clearerr(file.get());
      }
    }
  }
  std::error_code closeError;
  // fwrite may only have filled the buffer, so a full disk can show up first at the close. An
  // earlier error takes precedence over this one.
  close_file(file, closeError);
  if (!ec) ec = closeError;
  return !ec;
}

path posix_filesystem::temp_directory_path(std::error_code& ec) const {
  ec.clear();
  for (char const* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    // An empty or relative value counts as unset: it would put temporary files below the
    // working directory.
    if (char const* value = std::getenv(name); value != nullptr && value[0] == '/') return path::fromUnixyPath(value);
  }
  return path::fromUnixyPath("/tmp");
}

path posix_filesystem::getcwd(std::error_code& ec) const {
  long const limit = ::pathconf(".", _PC_PATH_MAX);
  std::size_t size = limit <= 0 ? 1024 : static_cast<std::size_t>(limit);
  if (size > 10240) size = 10240;
  std::vector<char> buffer;
  for (;;) {
    try {
      buffer.resize(size);
    } catch (std::bad_alloc const&) {
      ec = errno_error(ENOMEM);
      return path();
    }
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      ec.clear();
      return path::fromUnixyPath(buffer.data());
    }
    if (errno != ERANGE) {
      ec = last_errno_error();
      return path();
    }
    size *= 2;
  }
}

bool posix_filesystem::chdir(path const& p, std::error_code& ec) const {
  return report(::chdir(native(p).c_str()), ec);
}

path posix_filesystem::absolute_path(path const& p, std::error_code& ec) const {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter. It
  // resolves links and fails when the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> const resolved(::realpath(native(p).c_str(), nullptr), &std::free);
  if (!resolved) {
    ec = last_errno_error();
    return path();
  }
  ec.clear();
  return path::fromUnixyPath(resolved.get());
}

// An existing directory counts as success; a link to one does not, since symlink_status looks at
// the link itself. The umask can take bits from 0775.
bool posix_filesystem::mkdir(path const& p, std::error_code& ec) const {
  file_status const st = symlink_status(p, ec);
  if (ec) return false;
  if (st.type == file_type::directory) return true;
  // Anything else already there (a file, a link) makes mkdir fail with EEXIST.
  if (report(::mkdir(native(p).c_str(), 0775), ec)) return true;
  // Another thread or process may have created the directory since the check.
  std::error_code again;
  if (ec == std::errc::file_exists && symlink_status(p, again).type == file_type::directory && !again) {
    ec.clear();
    return true;
  }
  return false;
}

bool posix_filesystem::rmdir(path const& p, std::error_code& ec) const {
  return report(::rmdir(native(p).c_str()), ec);
}

bool posix_filesystem::rename(path const& from, path const& to, std::error_code& ec) const {
  return report(::rename(native(from).c_str(), native(to).c_str()), ec);
}

// The arguments are in the opposite order to ::symlink. The target need not exist; a relative one
// is resolved from the link's folder.
bool posix_filesystem::symlink(path const& link, path const& target, std::error_code& ec) const {
  std::string const linkName = native(link);
  std::string const targetName = native(target);
  std::fprintf(stderr, "Symlink %s : %s\n", targetName.c_str(), linkName.c_str());
  std::fflush(stderr);
  return report(::symlink(targetName.c_str(), linkName.c_str()), ec);
}

bool posix_filesystem::exchange(path const& a, path const& b, std::error_code& ec) const {
  return report(detail::exchangeEntries(native(a).c_str(), native(b).c_str()), ec);
}

bool posix_filesystem::hard_link(path const& existing, path const& link, std::error_code& ec) const {
  // linkat without AT_SYMLINK_FOLLOW links a final link itself, never what it names.
  return report(::linkat(AT_FDCWD, native(existing).c_str(), AT_FDCWD, native(link).c_str(), 0), ec);
}

bool posix_filesystem::clone_file(path const& from, path const& to, std::error_code& ec) const {
  return report(detail::cloneFile(native(from).c_str(), native(to).c_str()), ec);
}

bool posix_filesystem::set_executable(path const& p, bool executable, std::error_code& ec) const {
  std::string const name = native(p);
  struct stat st {};
  // lstat makes a link fail the check below; chmod would follow it and change the target.
  if (!report(::lstat(name.c_str(), &st), ec)) return false;
  if (!S_ISREG(st.st_mode)) {
    ec = errno_error(EINVAL);
    return false;
  }
  mode_t const executeBits = S_IXUSR | S_IXGRP | S_IXOTH;
  mode_t mode = st.st_mode & 07777;
  // Turning on gives execute to owner, group and others whatever else they may do: 0640 becomes
  // 0751. Turning off makes 0755 into 0644.
  mode = executable ? (mode | executeBits) : (mode & ~executeBits);
  return report(::chmod(name.c_str(), mode), ec);
}

file_time posix_filesystem::last_write_time(path const& p, std::error_code& ec) const {
  struct stat st {};
  if (!report(::lstat(native(p).c_str(), &st), ec)) return file_time();
  return modificationTime(st);
}

file_handle posix_filesystem::open_file(path const& p, char const* mode, std::error_code& ec) const {
  std::string const name = native(p);
  for (;;) {
    errno = 0;
    if (std::FILE* const stream = std::fopen(name.c_str(), mode)) {
      ec.clear();
      return file_handle(stream);
    }
    if (!retryable(errno)) {
      ec = last_errno_error();
      return file_handle();
    }
  }
}

// Success means a new file, never an old one opened again: O_EXCL fails on any existing name,
// links included. A program that has the previous file open, or another hard link to it, keeps the
// old contents.
file_handle posix_filesystem::create_file(path const& p, std::error_code& ec) const {
  std::string const name = native(p);
  auto const createNew = [&name] {
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  // Most names are new: the unlink, which locks the folder for writing even when there is
  // nothing to remove, only follows a name that is taken.
  int fd = createNew();
  if (fd < 0 && errno == EEXIST) {
    // unlink never follows a link; a directory is left alone and makes the open fail below.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
      ec = last_errno_error();
      return file_handle();
    }
    // ENOENT above means someone else removed the name first. If the name is taken again before
    // this second try, the call fails instead of looping.
    fd = createNew();
  }
  if (fd < 0) {
    int const error = errno;
    std::error_code again;
    ec = errno_error(error == EEXIST && statusOf(p, false, again).type == file_type::directory ? EISDIR : error);
    return file_handle();
  }
  std::FILE* const stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    // Without a stream the descriptor still belongs to this function; errno is read before close
    // can change it.
    ec = last_errno_error();
    ::close(fd);
    return file_handle();
  }
  ec.clear();
  return file_handle(stream);
}

bool posix_filesystem::name_limits(path const& p, std::uint64_t& nameMax, std::uint64_t& pathMax,
                                   std::error_code& ec) const {
  nameMax = 0;
  pathMax = 0;
  std::string const name = native(p);
  // -1 with errno untouched means "no limit".
  errno = 0;
  long const names = ::pathconf(name.c_str(), _PC_NAME_MAX);
  if (names < 0 && errno != 0) return report(-1, ec);
  errno = 0;
  long const paths = ::pathconf(name.c_str(), _PC_PATH_MAX);
  if (paths < 0 && errno != 0) return report(-1, ec);
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  nameMax = names < 0 ? kUnlimited : static_cast<std::uint64_t>(names);
  pathMax = paths < 0 ? kUnlimited : static_cast<std::uint64_t>(paths);
  ec.clear();
  return true;
}

// Measures by seeking to the end and back, so it fails on a stream that cannot seek, such as a
// pipe, and no other thread may use the handle meanwhile. Bytes still in the write buffer count,
// as the seek writes them out.
std::uint64_t posix_filesystem::file_size(file_handle const& file, std::error_code& ec) const {
  if (!file) {
    ec = errno_error(EINVAL);
    return kNoSize;
  }
  off_t const position = ::ftello(file.get());
  if (position < 0) {
    ec = last_errno_error();
    return kNoSize;
  }
  if (::fseeko(file.get(), 0, SEEK_END) != 0) {
    ec = last_errno_error();
    return kNoSize;
  }
  off_t const end = ::ftello(file.get());
  if (end < 0) {
    ec = last_errno_error();
    return kNoSize;
  }
  if (::fseeko(file.get(), position, SEEK_SET) != 0) {
    ec = last_errno_error();
    return kNoSize;
  }
  return static_cast<std::uint64_t>(end);
}

// fclose writes out what is still buffered, so a failed write may be reported only here. An empty
// handle counts as closed.
bool posix_filesystem::close_file(file_handle& file, std::error_code& ec) const {
  if (!file) {
    ec.clear();
    return true;
  }
  // The stream is gone after fclose whatever it reports, so it is never closed twice.
  return report(std::fclose(file.release()), ec);
}

// Reaching the end of the file early is a success: with 10 bytes left and a count of 16, out has
// 10 bytes. After a read error out keeps what came before it.
bool posix_filesystem::read_file(file_handle const& file, std::string& out, std::size_t count,
                                 std::error_code& ec) const {
  if (!file) {
    ec = errno_error(EINVAL);
    return false;
  }
  out.resize(count);
  std::size_t got = 0;
  while (got < count) {
    std::size_t const n = std::fread(out.data() + got, 1, count - got, file.get());
    got += n;
    if (n == 0) {
      if (std::ferror(file.get())) {
        out.resize(got);
        ec = errno_error(EIO);
        return false;
      }
      break;  // end of file
    }
  }
  out.resize(got);
  return true;
}

bool posix_filesystem::write_file(file_handle const& file, void const* data, std::size_t length,
                                  std::error_code& ec) const {
  if (length == 0) return true;
  if (!file) {
    ec = errno_error(EINVAL);
    return false;
  }
  auto const* bytes = static_cast<char const*>(data);
  std::size_t written = 0;
  while (written < length) {
    errno = 0;
    // A partial write is kept and continued: when 60 of 100 bytes are taken, the next round starts
    // at byte 60.
    written += std::fwrite(bytes + written, 1, length - written, file.get());
    if (written < length) {
      if (!retryable(errno)) {
        ec = last_errno_error();
        return false;
      }
      std::clearerr(file.get());
    }
  }
  return true;
}

// Reads a whole regular file of up to and including `limit` bytes. Whenever it returns false out
// is empty, so no partial contents reach the caller.
bool posix_filesystem::read_regular_file(path const& p, std::uint64_t limit, std::string& out,
                                         std::error_code& ec) const {
  out.clear();
  // Non-blocking, so that opening a pipe without a writer returns at once; fstat then tells
  // what was opened, with no window for swapping the file between the check and the read.
  int const fd = ::open(native(p).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return report(-1, ec);
  // Closes fd on every return below. Return values are computed before it runs, so report still
  // sees the errno of the failed call.
  owned_fd const owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return report(-1, ec);
  if (!S_ISREG(st.st_mode)) {
    ec = errno_error(EINVAL);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ec = errno_error(EFBIG);
    return false;
  }
  // Room for one byte more than announced, so that a file that grew since fstat is noticed.
  std::uint64_t capacity = static_cast<std::uint64_t>(st.st_size);
  out.resize(static_cast<std::size_t>(capacity) + 1);
  std::size_t got = 0;
  for (;;) {
    ssize_t const n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (retryable(errno)) continue;
      int const error = errno;
      out.clear();
      ec = errno_error(error);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A full buffer holds capacity + 1 bytes, so the file has grown. With st_size 100 and limit
    // 1000, reading 101 bytes raises capacity to min(1000, 4296) = 1000; filling 1001 bytes then
    // proves the file is over the limit and gives EFBIG.
    if (got == out.size()) {
      if (capacity == limit) {
        out.clear();
        ec = errno_error(EFBIG);
        return false;
      }
      capacity = std::min<std::uint64_t>(limit, capacity * 2 + 4096);
      out.resize(static_cast<std::size_t>(capacity) + 1);
    }
  }
  out.resize(got);
  ec.clear();
  return true;
}

bool posix_filesystem::set_file_pointer(file_handle const& file, std::uint64_t offset, std::error_code& ec) const {
  if (!file) {
    ec = errno_error(EINVAL);
    return false;
  }
  // A larger value would not survive the cast to off_t. An offset past the end of the file is
  // accepted.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    ec = errno_error(EINVAL);
    return false;
  }
  if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    ec = last_errno_error();
    return false;
  }
  return true;
}

bool posix_filesystem::remove_impl(path const& p, std::error_code& ec) const {
  return report(std::remove(native(p).c_str()), ec);
}

// p is opened for reading first, so a missing or unreadable one fails with the error of that open.
bool posix_filesystem::sync(path const& p, std::error_code& ec) const {
  return report(onReadOnlyDescriptor(native(p), detail::flushToDisk), ec);
}

bool posix_filesystem::sync_filesystem(path const& p, std::error_code& ec) const {
  return report(onReadOnlyDescriptor(native(p), detail::flushFileSystem), ec);
}

}  // namespace orvane::filesystem
