#include "application/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace {

using orvane::filesystem::path;

// argv for posix_spawn: the program path, the arguments, a terminating null. Points into
// `storage`, which must outlive it.
std::vector<char*> argumentVector(std::string const& program, std::vector<std::string> const& arguments,
                                  std::vector<std::string>& storage) {
  storage.clear();
  storage.reserve(arguments.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  // Pointers are taken only after the last insertion, because a growing vector would move its
  // strings and leave argv dangling. With two arguments, `storage` holds three strings and argv
  // four entries, the last one null.
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// Owns the file actions and destroys them only if their initialisation succeeded. `initError` is
// declared second because its initialiser works on the already constructed `actions`; check it
// before using them.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  int initError = posix_spawn_file_actions_init(&actions);
  ~FileActions() {
    if (initError == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes{};
  int initError = posix_spawnattr_init(&attributes);
  ~SpawnAttributes() {
    if (initError == 0) posix_spawnattr_destroy(&attributes);
  }
};

// Ignores SIGINT and SIGQUIT for its lifetime, as a shell does while a foreground command runs,
// so that Ctrl-C is left to the child.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previousInterrupt);
    sigaction(SIGQUIT, &ignore, &previousQuit);
  }
  // Puts the saved dispositions back on each way out of the enclosing scope, a failed spawn
  // included.
  ~IgnoreTerminalSignals() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGQUIT, &previousQuit, nullptr);
  }
  // A copy would restore the old dispositions a second time, at a moment of its own.
  IgnoreTerminalSignals(IgnoreTerminalSignals const&) = delete;
  IgnoreTerminalSignals& operator=(IgnoreTerminalSignals const&) = delete;

 private:
  struct sigaction previousInterrupt {};
  struct sigaction previousQuit {};
};

}  // namespace

std::optional<int> waitForProgram(path const& program, std::vector<std::string> const& arguments, path const& directory,
                                  std::error_code& ec) {
  ec.clear();
  std::string const programText = program.toUnixyPath();
  std::string const directoryText = directory.toUnixyPath();
  std::vector<std::string> storage;
  std::vector<char*> argv = argumentVector(programText, arguments, storage);

  FileActions files;
  SpawnAttributes attributes;
  if (files.initError != 0 || attributes.initError != 0) {
    ec.assign(files.initError != 0 ? files.initError : attributes.initError, std::generic_category());
    return std::nullopt;
  }
  int error = posix_spawn_file_actions_addchdir_np(&files.actions, directoryText.c_str());
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGDEF);
  if (error != 0) {
    ec.assign(error, std::generic_category());
    return std::nullopt;
  }

  IgnoreTerminalSignals const ignoring;
  pid_t child = 0;
  // glibc reports a failed exec (missing file, no permission, bad directory) as the result.
  error = posix_spawn(&child, programText.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
  if (error != 0) {
    ec.assign(error, std::generic_category());
    return std::nullopt;
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    ec.assign(errno, std::generic_category());
    return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

bool startProgramDetached(path const& program, std::vector<std::string> const& arguments, std::error_code& ec) {
  ec.clear();
  std::string const programText = program.toUnixyPath();
  std::vector<std::string> storage;
  std::vector<char*> argv = argumentVector(programText, arguments, storage);

  SpawnAttributes attributes;
  int error = attributes.initError;
  if (error == 0) error = posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  if (error == 0)
    error = posix_spawn(&child, programText.c_str(), nullptr, &attributes.attributes, argv.data(), environ);
  if (error != 0) {
    ec.assign(error, std::generic_category());
    return false;
  }
  return true;
}
