#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace orvane::platform {
namespace {

using orvane::filesystem::path;

std::string_view environment(char const* name) {
  char const* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

bool isAbsolute(std::string_view folder) { return !folder.empty() && folder.front() == '/'; }

std::string passwordDatabaseHome() {
  long const suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size. An entry too large for
  // the buffer makes getpwuid_r fail, which ends in an empty result.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  // pw_dir points into `buffer`, so the text must be copied before the function returns.
  return found->pw_dir ? std::string(found->pw_dir) : std::string();
}

}  // namespace

path getAppDataRootPath() {
  // Relative values are invalid by the XDG rules, and any relative folder would make the data
  // depend on the working directory (the bundle's, where an update deletes it).
  if (auto const xdg = environment("XDG_DATA_HOME"); isAbsolute(xdg)) return path::fromUnixyPath(xdg);
  path home = getUserProfilePath();
  if (home.empty()) return home;
  home.components.push_back(".local");
  home.components.push_back("share");
  return home;
}

path getAppDataFolder(std::string const& name) {
  path folder = getAppDataRootPath();
  if (folder.empty()) return folder;
  folder.components.push_back(name);
  return folder;
}

std::string getUserProfileEnvName() { return "$HOME"; }

path getUserProfilePath() {
  if (auto const home = environment("HOME"); isAbsolute(home)) return path::fromUnixyPath(home);
  if (std::string const home = passwordDatabaseHome(); isAbsolute(home)) return path::fromUnixyPath(home);
  return path();
}

}  // namespace orvane::platform
