// A temporary folder for one test, removed with everything in it when the object dies.
// Not thread-safe; each test owns its own.
#pragma once

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;

  // Absolute path of the folder, without a trailing slash.
  std::string const& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(std::string const& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to `file`, creating nothing else; fails the current test on error.
void writeFile(std::string const& file, std::string const& content);
// The whole content of `file`; empty and a test failure when it cannot be read.
std::string readFile(std::string const& file);

}  // namespace testing_support
