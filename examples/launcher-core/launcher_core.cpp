// A sample launcher core: a shared library with the entry points the bootstrap looks up, which
// prints what it received and returns 0. Texts handed in are copied at once, since they are
// valid only for the duration of each call. The bootstrap calls every entry on its main
// thread, one after the other.
#include <json/reader.h>
#include <json/value.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace logging {
class LogHandle;
}

#define LAUNCHER_CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Received {
  std::optional<std::string> version;
  std::string commitHash;
  std::string buildTime;
  std::optional<std::string> credits;
  std::optional<std::string> manifestUrl;
  std::optional<std::string> launcherType;
  bool logger = false;
};

Received& received() {
  static Received values;
  return values;
}

std::string text(char const* value) { return value ? value : ""; }

// The number of entries of "libraries" in the credits JSON; absent when it does not read.
std::optional<Json::ArrayIndex> creditedLibraries(std::string const& json) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> const reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject() ||
      !root["libraries"].isArray())
    return std::nullopt;
  return root["libraries"].size();
}

}  // namespace

LAUNCHER_CORE_EXPORT int GetABIVersion(void) { return 1; }

LAUNCHER_CORE_EXPORT void SetBootstrapVersionInfo(char const* version, char const* commitHash, char const* buildTime) {
  received().version = text(version);
  received().commitHash = text(commitHash);
  received().buildTime = text(buildTime);
}

LAUNCHER_CORE_EXPORT void SetBootstrapLicenseInfo(char const* creditsJson) { received().credits = text(creditsJson); }

LAUNCHER_CORE_EXPORT void SetUpdateManifestURL(char const* url) { received().manifestUrl = text(url); }

LAUNCHER_CORE_EXPORT int SetLauncherType(char const* type) {
  received().launcherType = text(type);
  return 0;
}

LAUNCHER_CORE_EXPORT void SetLogger(logging::LogHandle* log) { received().logger = log != nullptr; }

LAUNCHER_CORE_EXPORT int RunLauncher(char const* workDir, char const* second, char const* lockDir, int argc,
                                     char** argv) {
  Received const& values = received();
  std::ostream& out = std::cout;
  out << "launcher core: running\n";
  if (values.version)
    out << "launcher core: bootstrap version " << *values.version << ", commit " << values.commitHash << ", built "
        << values.buildTime << "\n";
  else
    out << "launcher core: no bootstrap version received\n";
  out << "launcher core: launcher type " << values.launcherType.value_or("(not set)") << "\n";
  out << "launcher core: update manifest " << values.manifestUrl.value_or("(not set)") << "\n";
  out << "launcher core: work directory " << text(workDir) << "\n";
  if (second && *second) out << "launcher core: second argument " << second << "\n";
  out << "launcher core: lock directory " << (lockDir && *lockDir ? lockDir : "(none)") << "\n";
  if (!values.credits) {
    out << "launcher core: no credits received\n";
  } else if (std::optional<Json::ArrayIndex> const count = creditedLibraries(*values.credits)) {
    out << "launcher core: " << *count << " credited libraries\n";
  } else {
    out << "launcher core: the credits do not read as JSON\n";
  }
  out << "launcher core: shared log " << (values.logger ? "received" : "not received") << "\n";
  out << "launcher core: " << argc << (argc == 1 ? " argument:" : " arguments:");
  for (int i = 0; i < argc; ++i) out << " \"" << text(argv[i]) << "\"";
  out << "\nlauncher core: done" << std::endl;
  return 0;
}
