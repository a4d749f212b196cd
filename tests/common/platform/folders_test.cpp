/*
 * Sets XDG_DATA_HOME and HOME to chosen values and compares the folders the platform code then
 * reports. Where the variables give nothing usable, the expected path comes from the password
 * database, so two of the tests read that first and skip if it has no suitable entry. The
 * variables are set through a ScopedEnv before each lookup, because the results depend on the
 * environment at the time of the call.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace {

using orvane::platform::getAppDataFolder;
using orvane::platform::getAppDataRootPath;
using orvane::platform::getUserProfilePath;
using testing_support::ScopedEnv;

using Env = std::optional<std::string>;

// For the two variables, nullopt means not set and "" means set but empty; the rows expect the
// same fallback for both.
struct DataFolderCase {
  char const* name;
  Env xdgDataHome;
  Env home;
  std::string root;
  std::string folder;  // of getAppDataFolder("stonewick")
};

// Copies the folder into a string at once, since getpwuid returns a pointer to storage that a
// later call may overwrite. A user without an entry gives "".
std::string passwordDatabaseHome() {
  passwd const* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(AppDataFolder, FollowsXdgDataHomeThenHomeThenThePasswordDatabase) {
  std::string const fromDatabase = passwordDatabaseHome();
  // The last four rows expect paths built on this folder, and those can only be right if it is
  // absolute.
  if (fromDatabase.empty() || fromDatabase.front() != '/') {
    GTEST_SKIP() << "the user has no password database entry with an absolute home folder";
  }
  // A home of "/" is handled apart because plain joining would give "//.local/share"; "/root"
  // gives "/root/.local/share".
  std::string const databaseData = fromDatabase == "/" ? "/.local/share" : fromDatabase + "/.local/share";
  DataFolderCase const cases[] = {
      {"XDG_DATA_HOME wins", "/xdg/data", "/home/u", "/xdg/data", "/xdg/data/stonewick"},
      {"trailing slash", "/xdg/data/", "/home/u", "/xdg/data", "/xdg/data/stonewick"},
      {"no XDG_DATA_HOME", std::nullopt, "/home/u", "/home/u/.local/share", "/home/u/.local/share/stonewick"},
      {"empty XDG_DATA_HOME", "", "/home/u", "/home/u/.local/share", "/home/u/.local/share/stonewick"},
      {"relative XDG_DATA_HOME is ignored", "data", "/home/u", "/home/u/.local/share",
       "/home/u/.local/share/stonewick"},
      {"home with a space", std::nullopt, "/home/A B", "/home/A B/.local/share", "/home/A B/.local/share/stonewick"},
      // Never a folder relative to the working directory, which is inside the bundle.
      {"neither", std::nullopt, std::nullopt, databaseData, databaseData + "/stonewick"},
      {"both empty", "", "", databaseData, databaseData + "/stonewick"},
      {"relative HOME", std::nullopt, "home", databaseData, databaseData + "/stonewick"},
      {"only a relative XDG_DATA_HOME", "data", std::nullopt, databaseData, databaseData + "/stonewick"},
  };
  for (auto const& c : cases) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdgDataHome);
    env.set("HOME", c.home);
    EXPECT_EQ(getAppDataRootPath().toUnixyPath(), c.root) << c.name;
    EXPECT_EQ(getAppDataFolder("stonewick").toUnixyPath(), c.folder) << c.name;
    // An empty root would mean a relative path, one that depends on the working directory.
    EXPECT_FALSE(getAppDataFolder("stonewick").root.empty()) << c.name;
  }
}

// The two components are "data" and "Stonewick Launcher": the leading slash is held in root, and
// the space does not split the name.
TEST(AppDataFolder, AppendsTheNameAsOneComponent) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/data");
  auto const folder = getAppDataFolder("Stonewick Launcher");
  ASSERT_EQ(folder.components.size(), 2u);
  EXPECT_EQ(folder.root, "/");
  EXPECT_EQ(folder.components.back(), "Stonewick Launcher");
}

TEST(UserProfilePath, UsesHomeElseThePasswordDatabase) {
  std::string const fromDatabase = passwordDatabaseHome();
  if (fromDatabase.empty()) GTEST_SKIP() << "the user has no password database entry with a home folder";
  struct Case {
    char const* name;
    Env home;
    std::string expected;
  } const cases[] = {
      {"HOME set", "/somewhere/else", "/somewhere/else"},
      {"HOME unset", std::nullopt, fromDatabase},
      {"HOME empty", "", fromDatabase},
      {"HOME relative", "somewhere", fromDatabase},
  };
  for (auto const& c : cases) {
    ScopedEnv env;
    env.set("HOME", c.home);
    EXPECT_EQ(getUserProfilePath().toUnixyPath(), c.expected) << c.name;
  }
  EXPECT_EQ(orvane::platform::getUserProfileEnvName(), "$HOME");
}

}  // namespace
