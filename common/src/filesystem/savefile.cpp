/*
 * Claims a numbered temporary file beside the target in the constructor, fills it through write()
 * and renames it over the target in commit(). The other methods that touch the file test file_
 * first and do nothing without a handle. An object destroyed while still holding one discards the
 * temporary file.
 */
#include "filesystem/savefile.h"

#include <cerrno>
#include <string>

#include "filesystem/errno_error.h"

namespace orvane::filesystem {
namespace {

using detail::errno_error;

constexpr int kTemporaryNames = 10000;

}  // namespace

savefile::savefile(base_filesystem const& fs, path const& target, bool binary) : fs_(fs), target_(target) {
  if (target_.components.empty()) {
    error_ = errno_error(ENOENT);
    state_ = no_file_name;
    return;
  }
  path const directory = target_.parent_path();
  file_status st = fs_.status(directory, error_);
  if (error_) {
    state_ = status_failed;
    return;
  }
  if (st.type != file_type::directory) {
    error_ = errno_error(ENOTDIR);
    state_ = parent_not_directory;
    return;
  }
  st = fs_.status(target_, error_);
  if (error_) {
    state_ = status_failed;
    return;
  }
  if (st.type != file_type::not_found && st.type != file_type::none && st.type != file_type::regular) {
    error_ = errno_error(EISDIR);
    state_ = target_not_file;
    return;
  }

  // "x": the name is claimed atomically, so two writers never share one temporary file.
  char const* const mode = binary ? "wbx" : "wx";
  for (int i = 0; i < kTemporaryNames; ++i) {
    // For target a/b.txt the first try is a/b.txt.savefile0, then a/b.txt.savefile1; the rename
    // then stays within one directory.
    path const candidate = directory / (std::string(target_.components.back()) + ".savefile" + std::to_string(i));
    bool const taken = fs_.exists(candidate, error_);
    if (error_) {
      state_ = no_temporary_file;
      return;
    }
    if (taken) continue;
    file_ = fs_.open_file(candidate, mode, error_);
    // Another writer took the name after exists() looked; the error is cleared and the next number
    // tried.
    if (error_ == errno_error(EEXIST)) {
      error_.clear();
      continue;
    }
    if (error_ || !file_) {
      state_ = no_temporary_file;
      return;
    }
    temporary_ = candidate;
    return;
  }
  // Every name was taken: error_ is clear here, so only state_ tells of the failure.
  state_ = no_temporary_file;
}

savefile::~savefile() {
  if (!file_) return;
  if (fs_.close_file(file_, error_)) fs_.remove(temporary_, error_);
}

bool savefile::write(void const* data, std::size_t length) {
  if (!file_) return false;
  if (fs_.write_file(file_, data, length, error_)) return true;
  // A separate code, so that error_ keeps the write's failure whatever the cleanup meets.
  std::error_code cleanup;
  if (fs_.close_file(file_, cleanup)) fs_.remove(temporary_, cleanup);
  state_ = write_failed;
  return false;
}

bool savefile::commit() {
  if (!file_) return false;
  // Closed before the rename, so a failure to close leaves the target untouched.
  if (!fs_.close_file(file_, error_)) {
    state_ = commit_failed;
    return false;
  }
  if (fs_.rename(temporary_, target_, error_)) {
    state_ = committed;
    return true;
  }
  state_ = commit_failed;
  std::error_code cleanup;
  fs_.remove(temporary_, cleanup);
  return false;
}

// Reports through ec alone: state_ and error_ stay as they were.
bool savefile::fail(std::error_code& ec) {
  if (!file_) return true;
  if (!fs_.close_file(file_, ec)) return false;
  return fs_.remove(temporary_, ec);
}

void savefile::cancelWriting() {
  if (!file_) return;
  if (fs_.close_file(file_, error_)) fs_.remove(temporary_, error_);
  state_ = cancelled;
}

}  // namespace orvane::filesystem
