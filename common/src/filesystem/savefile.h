// Atomic replacement of a file: the content goes to a free sibling "<name>.savefile<i>", which
// replaces the target in one rename on commit(). The target itself is never opened for writing.
// One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <system_error>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace orvane::filesystem {

class savefile {
 public:
  enum state_t : int {
    open = 0,
    no_file_name = 1,          // ENOENT
    parent_not_directory = 2,  // ENOTDIR
    target_not_file = 3,       // EISDIR
    status_failed = 4,         // the file system's error
    no_temporary_file = 5,     // no free name, or the open's error
    write_failed = 6,          // the temporary file is gone
    commit_failed = 7,
    cancelled = 8,
    committed = 9,
  };

  // `binary` selects mode "wb" over "w". The outcome is in state() and error().
  savefile(base_filesystem const& fs, path const& target, bool binary);
  ~savefile();
  savefile(savefile const&) = delete;
  savefile& operator=(savefile const&) = delete;

  // False when nothing is open or the write failed (then the temporary file is removed).
  bool write(void const* data, std::size_t length);
  // False when nothing is open, or closing or renaming failed.
  bool commit();
  // Closes and removes the temporary file into `ec`; true when both succeeded or nothing is open.
  bool fail(std::error_code& ec);
  // Closes and removes the temporary file; state cancelled.
  void cancelWriting();

  int state() const { return state_; }
  std::error_code const& error() const { return error_; }
  path const& target() const { return target_; }
  path const& temporary() const { return temporary_; }

 private:
  base_filesystem const& fs_;
  path target_;
  path temporary_;
  file_handle file_;
  std::error_code error_;
  int state_ = open;
};

}  // namespace orvane::filesystem
