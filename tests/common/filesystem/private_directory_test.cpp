#include "filesystem/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "filesystem_fixture.h"

namespace orvane::filesystem {
namespace {

class PrivateDirectoryTest : public testing_fs::FilesystemTest {
 protected:
  std::string sibling(std::string const& name) const { return native(name + "-" + std::to_string(::geteuid())); }
};

TEST_F(PrivateDirectoryTest, ASharedNameTakenByAnythingButOurOwnFolderGivesAPerUserSibling) {
  makeDir("own");
  makeFile("file");
  makeDir("target");
  makeLink("link", native("target"));
  struct Case {
    char const* name;
    std::string expected;
  } const cases[] = {
      {"missing", native("missing")},  // made later, by this user
      {"own", native("own")},
      {"file", sibling("file")},
      {"link", sibling("link")},  // even to a folder of this user's: the link could be swapped
  };
  for (auto const& c : cases) {
    EXPECT_EQ(private_directory_in(at(""), c.name).toUnixyPath(), c.expected) << c.name;
  }
}

TEST_F(PrivateDirectoryTest, AFolderOfAnotherUserGivesAPerUserSibling) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  makeDir("shared");
  ASSERT_EQ(::chown(native("shared").c_str(), 65534, 65534), 0);
  EXPECT_EQ(private_directory_in(at(""), "shared").toUnixyPath(), sibling("shared"));
}

}  // namespace
}  // namespace orvane::filesystem
