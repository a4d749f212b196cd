/*
 * Judges folders by lstat, so a link is seen as itself and not as the folder it names. One
 * function picks a folder name per user, the other tightens and checks a folder. Picking creates
 * nothing, so a missing folder has to be made before it can be checked.
 */
#include "filesystem/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/errno_error.h"

namespace orvane::filesystem {

namespace {

using detail::errno_error;
using detail::last_errno_error;

bool statNoFollow(path const& p, struct stat& st, std::error_code& ec) {
  if (::lstat(p.toUnixyPath().c_str(), &st) != 0) {
    ec = last_errno_error();
    return false;
  }
  return true;
}

}  // namespace

bool make_private_directory(path const& folder, std::error_code& ec) {
  uid_t const self = ::geteuid();
  struct stat st {};
  if (!statNoFollow(folder, st, ec)) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != self) {
    ec = errno_error(EPERM);
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.toUnixyPath().c_str(), 0700) != 0) {
    ec = last_errno_error();
    return false;
  }

  path const parent = folder.parent_path();
  if (!parent.empty()) {
    if (!statNoFollow(parent, st, ec)) return false;
    bool const othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != self && st.st_uid != 0) || (othersWrite && (st.st_mode & S_ISVTX) == 0)) {
      ec = errno_error(EPERM);
      return false;
    }
  }
  ec.clear();
  return true;
}

path private_directory_in(path const& parent, std::string const& name) {
  path const shared = parent / name;
  struct stat st {};
  std::error_code ec;
  // Only ENOENT counts as missing. After another failure st still holds its zeros, S_ISDIR is
  // false and the name with the user id is chosen: "cache" becomes "cache-1000" for user 1000.
  bool const missing = !statNoFollow(shared, st, ec) && ec == std::errc::no_such_file_or_directory;
  if (missing || (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())) return shared;
  return parent / (name + "-" + std::to_string(::geteuid()));
}

}  // namespace orvane::filesystem
