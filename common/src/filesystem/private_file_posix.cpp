/*
 * Creates the file exclusively, writes and syncs it through one descriptor, and unlinks it if a
 * later step fails.
 */
#include "filesystem/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "filesystem/errno_error.h"

namespace orvane::filesystem {

namespace {

using detail::last_errno_error;

bool writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t const written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // write may take only part: of 10 bytes with 4 written, the loop goes round with 6.
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return ::fsync(fd) == 0;
}

}  // namespace

bool write_private_file(path const& file, std::string_view contents, std::error_code& ec) {
  ec.clear();
  std::string const name = file.toUnixyPath();
  int const fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ec = last_errno_error();
    return false;
  }
  bool const written = writeAll(fd, contents);
  // Read before close, which can overwrite errno; a close error counts only when the write
  // succeeded.
  if (!written) ec = last_errno_error();
  if (::close(fd) != 0 && written) ec = last_errno_error();
  if (ec) {
    ::unlink(name.c_str());
    return false;
  }
  return true;
}

}  // namespace orvane::filesystem
