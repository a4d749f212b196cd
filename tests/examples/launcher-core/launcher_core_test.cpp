// The sample launcher core loaded as the bootstrap loads it: dlopen, the entry points by name,
// called in the bootstrap's order, with what it prints on standard output read back.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace logging {
// Declared only so that a pointer to it can appear in the signature of SetLogger.
class LogHandle;
}

namespace {

using testing_support::TempDir;

// A unique_ptr to void has no usable default deleter. This one is not called for a null handle, so
// a failed dlopen needs no special case.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

class LauncherCore : public ::testing::Test {
 public:
  void SetUp() override {
    // RTLD_NOW resolves the functions the library needs here, so a missing one fails in the set-up
    // rather than at a later call. RTLD_LOCAL keeps its symbols from resolving those of other
    // libraries.
    library.reset(dlopen(LAUNCHER_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(library) << dlerror();
  }

  // Function is a plain function type such as int(char const*). Nothing checks it against the
  // library, so it must match the exported signature, and an unknown name gives a null pointer
  // that must not be called.
  template <class Function>
  Function* entry(char const* name) const {
    return reinterpret_cast<Function*>(dlsym(library.get(), name));
  }

  // Runs `call` with standard output going to a file, and returns what was written.
  template <class Call>
  std::string captureOutput(Call call) {
    std::string const file = dir / "stdout";
    // Empties the buffer first, so that earlier text goes to the real output and not into the
    // file.
    std::fflush(stdout);
    int const saved = dup(STDOUT_FILENO);
    int const target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(target, STDOUT_FILENO);
    close(target);
    call();
    // Text still buffered must reach the file before the descriptor is switched back, or it would
    // be missing from the result.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return testing_support::readFile(file);
  }

  TempDir dir;
  std::unique_ptr<void, LibraryCloser> library;
};

// dlsym looks for the exact symbol, so a C++ mangled name would not be found.
TEST_F(LauncherCore, ExportsTheEntryPointsWithPlainNames) {
  for (char const* name : {"GetABIVersion", "RunLauncher", "SetBootstrapVersionInfo", "SetBootstrapLicenseInfo",
                           "SetLogger", "SetLauncherType", "SetUpdateManifestURL"}) {
    EXPECT_NE(dlsym(library.get(), name), nullptr) << name;
  }
  EXPECT_EQ(entry<int()>("GetABIVersion")(), 1);
}

TEST_F(LauncherCore, PrintsWhatItReceivedAndReturnsZero) {
  std::string text = "stonewick";
  EXPECT_EQ(entry<int(char const*)>("SetLauncherType")(text.c_str()), 0);
  // Every text is overwritten after its call: the core must have copied it.
  text = "1125";
  std::string commit = "0123abcd";
  std::string built = "2026-12-21T08:00:00Z";
  entry<void(char const*, char const*, char const*)>("SetBootstrapVersionInfo")(text.c_str(), commit.c_str(),
                                                                                built.c_str());
  text = R"({"libraries": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})";
  entry<void(char const*)>("SetBootstrapLicenseInfo")(text.c_str());
  text = "http://127.0.0.1:1/v1/linux.json";
  entry<void(char const*)>("SetUpdateManifestURL")(text.c_str());
  int handle = 0;
  // The address of an int stands for the log. It is enough for the core to report a log received,
  // but it must not be used as one.
  entry<void(logging::LogHandle*)>("SetLogger")(reinterpret_cast<logging::LogHandle*>(&handle));
  text = commit = built = "overwritten";

  std::vector<std::string> args = {"launcher-bootstrap", "--workDir", "/data"};
  std::vector<char*> argv;
  // The pointers refer to the strings' own buffers, so args must stay unchanged until the call
  // returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  // As for main, a null pointer follows the arguments and is not part of the count of 3.
  argv.push_back(nullptr);
  int code = -1;
  std::string const out = captureOutput([&] {
    code = entry<int(char const*, char const*, char const*, int, char**)>("RunLauncher")("/data", "", "/locks", 3,
                                                                                         argv.data());
  });
  EXPECT_EQ(code, 0);
  // The whole text is compared, so order matters too. The count of 3 libraries comes from the
  // entries of the JSON array passed above.
  EXPECT_EQ(out,
            "launcher core: running\n"
            "launcher core: bootstrap version 1125, commit 0123abcd, built 2026-12-21T08:00:00Z\n"
            "launcher core: launcher type stonewick\n"
            "launcher core: update manifest http://127.0.0.1:1/v1/linux.json\n"
            "launcher core: work directory /data\n"
            "launcher core: lock directory /locks\n"
            "launcher core: 3 credited libraries\n"
            "launcher core: shared log received\n"
            "launcher core: 3 arguments: \"launcher-bootstrap\" \"--workDir\" \"/data\"\n"
            "launcher core: done\n");
}

// Leaves out the other setters and passes an empty lock directory, unreadable credits and no
// arguments. RunLauncher must still return 0, and only the lines for those three inputs are looked
// for.
TEST_F(LauncherCore, SaysWhatItDidNotReceive) {
  entry<void(char const*)>("SetBootstrapLicenseInfo")("not json");
  std::vector<char*> argv = {nullptr};
  std::string const out = captureOutput([&] {
    EXPECT_EQ(
        (entry<int(char const*, char const*, char const*, int, char**)>("RunLauncher")("/w", "", "", 0, argv.data())),
        0);
  });
  EXPECT_NE(out.find("launcher core: lock directory (none)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("launcher core: the credits do not read as JSON\n"), std::string::npos) << out;
  EXPECT_NE(out.find("launcher core: 0 arguments:\n"), std::string::npos) << out;
}

}  // namespace
