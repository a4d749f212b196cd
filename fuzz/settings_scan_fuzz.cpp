// The option scan of Settings on arbitrary command lines. The scan runs inside the constructor,
// which also changes the working directory and creates the folders the options name, so every
// argument is first confined to this process's scratch folder: ".." becomes "._", an absolute
// path (also after an "=") is moved below the scratch folder, and the application folder is
// given as the scratch folder's "app" (the working directory). Input layout (FuzzedDataProvider):
// up to 12 length-prefixed arguments.
// Beyond not crashing, the fields must follow the rules of the scan: the update behaviour from
// "--skipUpdate", "--repair" and "--launcherComponentDir", each folder from the last of its
// options (compared as lower-case prefixes) with the value after "=" or else the next argument,
// and the defaults for folders not given.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/build_config.h"
#include "application/utils/settings.h"
#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "fuzz_support.h"
#include "utils/string_utils.h"

namespace {

using fuzz_support::printable;
using orvane::filesystem::path;

std::string const& sandbox() { return fuzz_support::processTempDir(); }
// The "Contents" folder of a bundle of its own: the settings refuse folders inside a bundle, and
// the sandbox holds the data and temporary folders.
std::string const& applicationFolder() {
  static std::string const folder = sandbox() + "/bundle/Contents";
  return folder;
}

// The argument with every path it can give confined to the sandbox.
std::string confined(std::string argument) {
  for (std::size_t at; (at = argument.find("..")) != std::string::npos;) argument[at + 1] = '_';
  if (argument.starts_with("/")) argument.insert(0, sandbox());
  if (std::size_t const equals = argument.find('='); equals != std::string::npos && argument[equals + 1] == '/') {
    argument.insert(equals + 1, sandbox());
  }
  return argument;
}

// The value of the option at `index`: after the first "=", else the next argument.
std::optional<std::string> valueAt(std::vector<std::string> const& args, std::size_t index) {
  std::size_t const equals = args[index].find('=');
  if (equals != std::string::npos) return args[index].substr(equals + 1);
  if (index + 1 < args.size()) return args[index + 1];
  return std::nullopt;
}

bool startsWithOption(std::string const& argument, char const* option) {
  return util::toLower(argument).starts_with(util::toLower(option));
}

// The option an argument stands for: the first of the names, in the scan's order, it begins with.
char const* optionOf(std::string const& argument) {
  for (char const* option :
       {"--workDir", "--tmpDir", "--lockDir", "--skipUpdate", "--repair", "--launcherComponentDir"}) {
    if (startsWithOption(argument, option)) return option;
  }
  return nullptr;
}

// The path the last occurrence of `option` gives; absent when there is none with a value.
std::optional<path> lastValue(std::vector<std::string> const& args, std::string const& option) {
  std::optional<path> result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    char const* found = optionOf(args[i]);
    if (found == nullptr || option != found) continue;
    if (auto value = valueAt(args, i)) result = path::fromUnixyPath(*value);
  }
  return result;
}

void removeScratchFolders() {
  std::error_code ignored;
  for (auto const& entry : std::filesystem::directory_iterator(applicationFolder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  std::filesystem::remove_all(sandbox() + "/abs", ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::discardLog();
  std::filesystem::create_directories(applicationFolder());
  setenv("XDG_DATA_HOME", (sandbox() + "/data").c_str(), 1);
  setenv("HOME", (sandbox() + "/home").c_str(), 1);
  setenv("TMPDIR", (sandbox() + "/tmp").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::string> args{"/opt/stonewick/launcher-bootstrap"};
  while (provider.remaining_bytes() > 0 && args.size() < 13) {
    std::string argument = confined(provider.ConsumeRandomLengthString(64));
    // The application folder and the executable are this harness's to give.
    if (argument == "--nativeStartupPath" || argument == "--nativeExecutable") argument += "_";
    args.push_back(std::move(argument));
  }
  args.push_back("--nativeStartupPath");
  args.push_back(applicationFolder());

  std::vector<std::string> const given = args;
  std::vector<std::string> scanned = args;
  // The constructor changes into the application folder before it creates any folder; libFuzzer
  // needs its own working directory back for the corpus and the crash files.
  static std::filesystem::path const startDirectory = std::filesystem::current_path();
  static orvane::filesystem::posix_filesystem const fs;
  Settings const settings(fs, scanned);
  std::filesystem::current_path(startDirectory);
  std::string where = "arguments";
  for (auto const& argument : given) where += " " + printable(argument);

  FUZZ_CHECK(scanned.size() == given.size() + 2 && scanned[given.size()] == "--nativeLauncherVersion" &&
                 scanned.back() == BootstrapBuildConfig.version,
             "the version was not appended: " + where);
  FUZZ_CHECK(settings.applicationDirectoryError.empty(), "the application folder was refused: " + where);

  // The update behaviour.
  bool skip = false;
  bool repair = false;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    char const* option = optionOf(scanned[i]);
    if (option == nullptr) continue;
    std::string const name = option;
    if (name == "--skipUpdate" || (name == "--launcherComponentDir" && valueAt(scanned, i))) skip = true;
    if (name == "--repair") repair = true;
  }
  UpdateBehaviour const expected = skip     ? UpdateBehaviour::Skip
                                   : repair ? UpdateBehaviour::Force
                                            : UpdateBehaviour::Normal;
  FUZZ_CHECK(settings.updateBehaviour == expected, "update behaviour: " + where);

  // The folders.
  auto const workDir = lastValue(scanned, "--workDir");
  path const expectedWorkDir = workDir && !workDir->empty() ? *workDir : Settings::getAppDataFolder();
  FUZZ_CHECK(settings.workDir == expectedWorkDir,
             "workDir " + printable(settings.workDir.toUnixyPath()) + ": " + where);
  auto const tmpDir = lastValue(scanned, "--tmpDir");
  path const expectedTmpDir =
      tmpDir && !tmpDir->empty() ? *tmpDir : path::fromUnixyPath(sandbox() + "/tmp") / "StonewickLauncher";
  FUZZ_CHECK(settings.tmpDir == expectedTmpDir, "tmpDir " + printable(settings.tmpDir.toUnixyPath()) + ": " + where);
  auto const lockDir = lastValue(scanned, "--lockDir");
  FUZZ_CHECK(settings.lockDir == lockDir, "lockDir: " + where);
  auto const componentDir = lastValue(scanned, "--launcherComponentDir");
  path const expectedComponentDir =
      componentDir && !componentDir->empty() ? *componentDir : expectedWorkDir / path({"launcher"}, "");
  FUZZ_CHECK(settings.launcherComponentDir == expectedComponentDir,
             "launcherComponentDir " + printable(settings.launcherComponentDir.toUnixyPath()) + ": " + where);

  // What the Java launcher receives: everything from the first "--" argument on, but the two
  // update switches; so always the version at the end.
  std::vector<std::string> expectedJava;
  bool started = false;
  for (auto const& argument : scanned) {
    started = started || argument.starts_with("--");
    if (started && argument != "--repair" && argument != "--skipUpdate") expectedJava.push_back(argument);
  }
  std::vector<std::string> const java = settings.getJavaArguments();
  FUZZ_CHECK(java == expectedJava, "Java arguments: " + where);
  FUZZ_CHECK(java.size() >= 2 && java.back() == BootstrapBuildConfig.version,
             "Java arguments without the version: " + where);

  removeScratchFolders();
  return 0;
}
