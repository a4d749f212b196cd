// The real POSIX file system, noting every file opened for reading through open_file (which is
// how SHA-1 hashing reads a file), so that a test can tell which files an inspection read.
// Thread-safe: the hashing threads open files at once.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "filesystem/posix_filesystem.h"

namespace testing_support {

class ReadCountingFilesystem : public orvane::filesystem::posix_filesystem {
 public:
  orvane::filesystem::file_handle open_file(orvane::filesystem::path const& p, char const* mode,
                                            std::error_code& ec) const override {
    if (mode[0] == 'r') {
      std::lock_guard lock(mutex);
      ++opened[p.toUnixyPath()];
    }
    return posix_filesystem::open_file(p, mode, ec);
  }

  // The files opened for reading since the last call, each with its count, by full path.
  std::map<std::string, int> takeReads() const {
    std::lock_guard lock(mutex);
    std::map<std::string, int> reads;
    reads.swap(opened);
    return reads;
  }

 private:
  mutable std::mutex mutex;
  mutable std::map<std::string, int> opened;
};

}  // namespace testing_support
