// An exclusive lock on a file that processes of one user take to do one thing at a time (flock
// on Linux and macOS). The kernel releases it when the process ends in any way, so a crashed
// holder never leaves it taken.
//
// Not thread-safe: one thread owns the object; two objects on one file exclude each other also
// within one process.
#pragma once

#include <memory>
#include <system_error>

#include "filesystem/path.h"

namespace orvane::filesystem {

class file_lock {
 public:
  file_lock();
  ~file_lock();  // releases the lock
  file_lock(file_lock const&) = delete;
  file_lock& operator=(file_lock const&) = delete;

  // Opens `p`, creating it (mode 0600) when missing and never through a link. False on
  // failure (ec set).
  bool open(path const& p, std::error_code& ec);
  // Takes the lock without waiting: true when it is held now; false when another holder has it
  // (ec clear) or on failure (ec set, also when the file is not open).
  [[nodiscard]] bool try_lock(std::error_code& ec);
  [[nodiscard]] bool held() const { return locked; }

 private:
  struct descriptor;
  std::unique_ptr<descriptor> file;
  bool locked = false;
};

}  // namespace orvane::filesystem
