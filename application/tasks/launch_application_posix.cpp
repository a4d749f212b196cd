/*
 * Starts a child with posix_spawn and, on request, waits for it to end. The directory change is
 * queued as a file action, so it takes place in the child and this process keeps its own working
 * directory. The spawn functions return their error code, which is why the messages are built from
 * the result and not from errno.
 */
#include "application/tasks/launch_application.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "logging/log.h"

extern char** environ;

namespace {
constexpr std::string_view kLogSource = "application/tasks/launch_application_posix";

using orvane::filesystem::path;

struct FileActionsDestroyer {
  void operator()(posix_spawn_file_actions_t* actions) const { posix_spawn_file_actions_destroy(actions); }
};

}  // namespace

bool launchApplication(path const& program, std::vector<std::string> const& arguments, std::string const& directory,
                       bool wait) {
  posix_spawn_file_actions_t actionsStorage;
  if (int const error = posix_spawn_file_actions_init(&actionsStorage); error != 0) {
    LOG_ERROR << "Could not prepare the start of " << program << ": " << std::strerror(error);
    return false;
  }
  // The deleter runs only the destroy call on the stack object and frees no memory. It is set up
  // after init has succeeded, as destroy needs an initialised object.
  std::unique_ptr<posix_spawn_file_actions_t, FileActionsDestroyer> const actions(&actionsStorage);

  if (!directory.empty()) {
    LOG_INFO << "Launch directory " << path::fromUnixyPath(directory);
    if (int const error = posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str()); error != 0) {
      LOG_ERROR << "Could not prepare the start of " << program << ": " << std::strerror(error);
      return false;
    }
  }

  std::string const file = program.toUnixyPath();
  LOG_INFO << "Launch file: " << program;
  std::vector<char*> argv;
  // Two extra places hold the program path and the closing null: three arguments make five
  // entries. The pointers borrow from file and arguments.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(file.c_str()));
  for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  // The C library reports a failed directory change or program start as the result.
  if (int const error = posix_spawn(&child, file.c_str(), actions.get(), nullptr, argv.data(), environ); error != 0) {
    LOG_ERROR << "Could not start " << program << ": " << std::strerror(error);
    return false;
  }
  if (wait) {
    int status = 0;
    // A signal can interrupt the wait with EINTR, so it is repeated; any other error ends the
    // loop.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return true;
}
