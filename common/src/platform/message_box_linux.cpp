#include "platform/message_box.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::platform {
namespace {

bool isSet(char const* name) {
  char const* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The first executable regular file called `program` in a folder of $PATH.
std::optional<std::string> findOnPath(std::string_view program) {
  char const* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders(path);
  while (true) {
    std::size_t const colon = folders.find(':');
    std::string_view const folder = folders.substr(0, colon);
    // An empty entry would mean the working directory, which is no place to pick programs from.
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(program);
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

std::mutex presenterMutex;
MessageBoxPresenter presenter;  // guarded by presenterMutex

// The helper program beside the running executable, when it is there and executable.
std::optional<std::string> helperBesideExecutable() {
  char buffer[4096];
  ssize_t const length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::nullopt;
  std::string program(buffer, static_cast<std::size_t>(length));
  std::size_t const slash = program.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  program.replace(slash + 1, std::string::npos, "message-box");
  if (access(program.c_str(), X_OK) != 0) return std::nullopt;
  return program;
}

// Runs `program` with `arguments` and waits for it; its exit status, or nothing when it could
// not be started or did not exit normally.
[[nodiscard]] std::optional<int> runAndWait(std::string const& program, std::vector<std::string> const& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace

bool hasDisplay() { return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

void setMessageBoxPresenter(MessageBoxPresenter newPresenter) {
  std::lock_guard lock(presenterMutex);
  presenter = std::move(newPresenter);
}

void showMessageBox(std::string const& message, std::string const& title) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
  MessageBoxPresenter own;
  {
    std::lock_guard lock(presenterMutex);
    own = presenter;
  }
  if (own && own(message, title)) return;
  if (!hasDisplay()) return;
  // The helper answers 0 once the box was shown and closed.
  if (auto const helper = helperBesideExecutable();
      helper && runAndWait(*helper, {"message-box", title, message}) == 0) {
    return;
  }
  if (auto const zenity = findOnPath("zenity");
      zenity && runAndWait(*zenity, {"zenity", "--warning", "--no-markup", "--title=" + title, "--text=" + message})) {
    return;
  }
  if (auto const kdialog = findOnPath("kdialog")) {
    (void)runAndWait(*kdialog, {"kdialog", "--title", title, "--sorry", message});
  }
}

}  // namespace orvane::platform
