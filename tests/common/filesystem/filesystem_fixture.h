// A real temporary folder with a posix_filesystem and helpers to lay out test trees in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"

namespace orvane::filesystem::testing_fs {

inline std::error_code err(int value) { return std::error_code(value, std::generic_category()); }

// An error code that is set, to see that an operation clears it.
inline std::error_code dirty() { return err(EBADMSG); }

class FilesystemTest : public ::testing::Test {
 protected:
  // tmp/relative as a native string and as a path.
  std::string native(std::string const& relative) const { return relative.empty() ? tmp.path() : tmp / relative; }
  path at(std::string const& relative) const { return path::fromUnixyPath(native(relative)); }

  void makeDir(std::string const& relative) const {
    ASSERT_EQ(::mkdir(native(relative).c_str(), 0755), 0) << relative << ": " << std::strerror(errno);
  }
  void makeFile(std::string const& relative, std::string const& content = "", mode_t mode = 0644) const {
    testing_support::writeFile(native(relative), content);
    ASSERT_EQ(::chmod(native(relative).c_str(), mode), 0) << relative;
  }
  void makeLink(std::string const& relative, std::string const& target) const {
    ASSERT_EQ(::symlink(target.c_str(), native(relative).c_str()), 0) << relative << ": " << std::strerror(errno);
  }
  bool present(std::string const& relative) const {
    struct stat st {};
    return ::lstat(native(relative).c_str(), &st) == 0;
  }
  mode_t modeOf(std::string const& relative) const {
    struct stat st {};
    EXPECT_EQ(::lstat(native(relative).c_str(), &st), 0) << relative;
    return st.st_mode & 07777;
  }
  // The temporary folder with its links resolved, as the kernel sees it.
  path resolvedTmp() const {
    char* resolved = ::realpath(tmp.path().c_str(), nullptr);
    path result = path::fromUnixyPath(resolved ? resolved : "");
    std::free(resolved);
    return result;
  }

  testing_support::TempDir tmp;
  posix_filesystem fs;
};

// Restores the current directory when it goes out of scope.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) saved_ = buffer;
  }
  ~CurrentDirectoryGuard() {
    if (!saved_.empty()) (void)::chdir(saved_.c_str());
  }
  CurrentDirectoryGuard(CurrentDirectoryGuard const&) = delete;
  CurrentDirectoryGuard& operator=(CurrentDirectoryGuard const&) = delete;

 private:
  std::string saved_;
};

}  // namespace orvane::filesystem::testing_fs
