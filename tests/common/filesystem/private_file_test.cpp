#include "filesystem/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace orvane::filesystem {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

TEST(PrivateFile, IsCreatedForItsOwnerAloneWithTheContents) {
  testing_support::TempDir dir;
  std::string const file = dir / "key.txt";
  std::error_code ec;
  ASSERT_TRUE(write_private_file(path::fromUnixyPath(file), "secret\n", ec)) << ec.message();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(file), "secret\n");
}

TEST(PrivateFile, NothingThatExistsIsOpenedOrReplaced) {
  testing_support::TempDir dir;
  std::string const existing = dir / "existing.txt";
  writeFile(existing, "kept");
  std::string const target = dir / "target.txt";
  writeFile(target, "kept too");
  std::string const link = dir / "link.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string const dangling = dir / "dangling.txt";
  ASSERT_EQ(::symlink((dir / "nowhere.txt").c_str(), dangling.c_str()), 0);

  for (std::string const& file : {existing, link, dangling}) {
    std::error_code ec;
    EXPECT_FALSE(write_private_file(path::fromUnixyPath(file), "new", ec)) << file;
    EXPECT_EQ(ec, std::errc::file_exists) << file << ": " << ec.message();
  }
  EXPECT_EQ(readFile(existing), "kept");
  EXPECT_EQ(readFile(target), "kept too");
  EXPECT_NE(::access((dir / "nowhere.txt").c_str(), F_OK), 0) << "a dangling link is not followed";
}

}  // namespace
}  // namespace orvane::filesystem
