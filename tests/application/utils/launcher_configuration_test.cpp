/*
 * Checks how a LauncherConfiguration decides what to update: tables of cases run the preference
 * reader and the version file reader alone, and a fixture runs the whole decision against a local
 * HTTP server. There serve() stores JSON under a URL path, decide() builds settings and a
 * configuration whose constructor fetches the manifest and decides, and the tests then compare its
 * fields, the captured log and the printed address. Everything a decision should see must be
 * served or written before decide(). The documents are shared with the server's handler, so both
 * sides lock the fixture's mutex.
 */
#include "application/utils/launcher_configuration.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/build_config.h"
#include "application/utils/app_test_environment.h"
#include "filesystem/posix_filesystem.h"
#include "net/net_queue.h"
#include "reflection/json.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"

namespace {

using orvane::filesystem::path;
using trovel::SelectionStrategy;
using Args = std::vector<std::string>;

// The fixture serves the default manifest here, and the expected request lines are built from the
// same constant, so the path itself carries no meaning for the tests.
constexpr char kManifestPath[] = "/v1/products/launcher/5c1f9a3e7b2d48c6a0e4f1b7d9c3a5e8f2b6d0c4/linux.json";
// Looked up as a Warning in every preference case, so its absence is checked as strictly as its
// presence.
constexpr char kNoExperimentValue[] =
    "Failed to get clientToken from configuration, launcher updater will fall back to using stable versions instead "
    "of controlled experiment versions.";

// Lets a failed comparison print the strategy as a word. The switch has no default, so a compiler
// can warn when an enumerator is added but not named here.
char const* name(SelectionStrategy strategy) {
  switch (strategy) {
    case SelectionStrategy::StableVersions:
      return "StableVersions";
    case SelectionStrategy::Snapshots:
      return "Snapshots";
    case SelectionStrategy::ControlledExperiment:
      return "ControlledExperiment";
  }
  return "?";
}

// Builds a release offered to everybody unless a test narrows progress. Nothing in these tests
// serves the manifest address; its url and sha1 only have to come back unchanged in the chosen
// component's entry.
trovel::Release release(std::string const& version, std::int32_t progress = 100, std::uint32_t group = 0) {
  trovel::Release r;
  r.version.name = version;
  r.availability.progress = progress;
  r.availability.group = group;
  r.manifest.url = "http://127.0.0.1:9/releases/" + version + ".json";
  // Every release with a name gets the same forty letters, so a wrongly chosen release shows in
  // the version and the url, not in the hash.
  r.manifest.sha1 = std::string(40, version.empty() ? '0' : 'a');
  r.manifest.size = 100;
  return r;
}

// The product manifest's JSON, written through the registered record types.
std::string manifestJson(trovel::ProductManifest const& manifest) {
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, reflection::json::serialize(manifest));
}

// For expected paths with symbolic links resolved. The folder must exist already, because
// std::filesystem::canonical throws otherwise.
std::string canonical(std::string const& folder) { return std::filesystem::canonical(folder).string(); }

// ---------------------------------------------------------------------------------------------
// The preference files alone.

TEST(ReadUpdatePreferences, ReadsBothFormats) {
  orvane::filesystem::posix_filesystem const fs;
  testing_support::TempDir folder;
  std::string const initialChannel = "initial";
  // No case's file yields this number, nor the initial channel, so finding them afterwards proves
  // that the reader left its arguments alone.
  std::uint32_t const initialValue = 12345;
  struct Case {
    char const* name;
    // Chooses the format: true reads a hexadecimal clientToken and the channel nested in settings,
    // false reads a numeric deviceId and a channel at the top level.
    bool profiles;
    std::optional<std::string> content;  // nullopt: no file; "<dir>": a folder in its place
    // 2 when the file does not exist, 1 when a channel was read, and 0 otherwise, which covers
    // both a file that fails to parse and a valid one without a usable channel.
    int result;
    // Without a recognised updateStrategy, a file that parses gives ControlledExperiment if it
    // holds an experiment value and StableVersions if not. An explicit snapshots or
    // stable_versions wins over the value.
    SelectionStrategy strategy;  // Snapshots is also the initial value
    // A token is cut into pairs of hexadecimal digits that are combined by exclusive or: "0a0b"
    // gives 0x0a ^ 0x0b = 1, and "FF0F" gives 0xf0. A device id keeps its low 32 bits, so
    // 4294967298, which is 2^32 + 2, becomes 2.
    std::uint32_t value;
    std::string channel;
    // Follows from the absent value, not from the strategy: the null device id warns although its
    // strategy is snapshots. A file that cannot be read or parsed gives no such warning.
    bool warnsNoExperimentValue;
    std::string errorPrefix;  // of the one Error line; empty: none
  } const cases[] = {
      {"profiles: missing file", true, std::nullopt, 2, SelectionStrategy::Snapshots, initialValue, initialChannel,
       false, ""},
      {"profiles: token and channel", true, R"({"clientToken": "0a0b", "settings": {"channel": "beta"}})", 1,
       SelectionStrategy::ControlledExperiment, 0x0a ^ 0x0b, "beta", false, ""},
      {"profiles: odd last character is no pair, no settings object", true, R"({"clientToken": "0a0bf"})", 0,
       SelectionStrategy::ControlledExperiment, 0x0a ^ 0x0b, initialChannel, false, ""},
      {"profiles: one character gives 0", true, R"({"clientToken": "f", "settings": {"channel": "c"}})", 1,
       SelectionStrategy::ControlledExperiment, 0, "c", false, ""},
      {"profiles: upper-case hexadecimal digits", true, R"({"clientToken": "FF0F"})", 0,
       SelectionStrategy::ControlledExperiment, 0xf0, initialChannel, false, ""},
      {"profiles: a pair that is not hexadecimal contributes nothing", true, R"({"clientToken": "zz0f"})", 0,
       SelectionStrategy::ControlledExperiment, 0x0f, initialChannel, false, ""},
      {"profiles: a numeric token reads as its digits", true, R"({"clientToken": 1234})", 0,
       SelectionStrategy::ControlledExperiment, 0x12 ^ 0x34, initialChannel, false, ""},
      {"profiles: controlled experiment without a value is stable", true,
       R"({"updateStrategy": "controlled_experiment", "settings": {"channel": "x"}})", 1,
       SelectionStrategy::StableVersions, initialValue, "x", true, ""},
      {"profiles: empty token", true, R"({"clientToken": "", "settings": {"channel": "x"}})", 1,
       SelectionStrategy::StableVersions, initialValue, "x", true, ""},
      {"profiles: token of the wrong type counts as none", true, R"({"clientToken": {"a": 1}})", 0,
       SelectionStrategy::StableVersions, initialValue, initialChannel, true, ""},
      {"profiles: snapshots", true, R"({"clientToken": "01", "updateStrategy": "snapshots"})", 0,
       SelectionStrategy::Snapshots, 1, initialChannel, false, ""},
      {"profiles: stable versions despite a token", true,
       R"({"clientToken": "01", "updateStrategy": "stable_versions"})", 0, SelectionStrategy::StableVersions, 1,
       initialChannel, false, ""},
      {"profiles: strategy names are exact", true, R"({"clientToken": "01", "updateStrategy": "Snapshots"})", 0,
       SelectionStrategy::ControlledExperiment, 1, initialChannel, false, ""},
      {"profiles: settings is not an object", true, R"({"clientToken": "01", "settings": "x"})", 0,
       SelectionStrategy::ControlledExperiment, 1, initialChannel, false, ""},
      {"profiles: channel is not a text", true, R"({"clientToken": "01", "settings": {"channel": 3}})", 0,
       SelectionStrategy::ControlledExperiment, 1, initialChannel, false, ""},
      {"profiles: top-level channel is not the profiles' channel", true, R"({"clientToken": "01", "channel": "x"})", 0,
       SelectionStrategy::ControlledExperiment, 1, initialChannel, false, ""},
      {"profiles: array at the root", true, "[1]", 0, SelectionStrategy::StableVersions, initialValue, initialChannel,
       true, ""},
      {"profiles: invalid JSON is logged", true, R"({"clientToken": "01",})", 0, SelectionStrategy::Snapshots,
       initialValue, initialChannel, false, "Failed to parse configuration file: "},
      {"profiles: a folder fails quietly", true, "<dir>", 0, SelectionStrategy::Snapshots, initialValue, initialChannel,
       false, ""},
      {"settings: missing file", false, std::nullopt, 2, SelectionStrategy::Snapshots, initialValue, initialChannel,
       false, ""},
      {"settings: device id truncated to 32 bits", false, R"({"deviceId": 4294967298, "channel": "release"})", 1,
       SelectionStrategy::ControlledExperiment, 2, "release", false, ""},
      {"settings: null device id", false, R"({"deviceId": null, "updateStrategy": "snapshots", "channel": "c"})", 1,
       SelectionStrategy::Snapshots, initialValue, "c", true, ""},
      {"settings: negative device id counts as none", false, R"({"deviceId": -5, "channel": "c"})", 1,
       SelectionStrategy::StableVersions, initialValue, "c", true, ""},
      {"settings: the profiles' nesting is not read", false, R"({"deviceId": 7, "settings": {"channel": "n"}})", 0,
       SelectionStrategy::ControlledExperiment, 7, initialChannel, false, ""},
      {"settings: invalid JSON is logged", false, "{} // comment", 0, SelectionStrategy::Snapshots, initialValue,
       initialChannel, false, "Failed to parse configuration file: "},
      {"settings: a folder is logged", false, "<dir>", 0, SelectionStrategy::Snapshots, initialValue, initialChannel,
       false, "Failed to determine configuration file size: Invalid argument"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The address difference is the case's index, which works because c is a reference into the
    // array. Each case thus has a file of its own, and the cases without a file cannot meet one
    // left by another.
    std::string const file = folder / ("preferences-" + std::to_string(&c - cases) + ".json");
    // Comparing an empty optional with the text is simply false, so a case without content falls
    // through both branches and nothing is created.
    if (c.content == "<dir>")
      std::filesystem::create_directories(file);
    else if (c.content)
      testing_support::writeFile(file, *c.content);

    // A new capture for each case, started after the file is written, keeps the lines of earlier
    // cases out of the checks below.
    app_testing::CapturedLog log;
    SelectionStrategy strategy = SelectionStrategy::Snapshots;
    std::uint32_t value = initialValue;
    std::string channel = initialChannel;
    // The last three arguments are both input and output, which is why they are set to the initial
    // values again for every case.
    EXPECT_EQ(LauncherConfiguration::readUpdatePreferences(fs, path::fromUnixyPath(file), c.profiles, strategy, value,
                                                           channel),
              c.result);
    EXPECT_STREQ(name(strategy), name(c.strategy));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(log.has("Warning", kNoExperimentValue), c.warnsNoExperimentValue);
    // Collects the bare messages of the error lines: the level stands in brackets at the front,
    // and the message begins after the first "] ".
    std::vector<std::string> errors;
    for (auto const& line : log.lines())
      if (line.starts_with("[Error: ")) errors.push_back(line.substr(line.find("] ") + 2));
    if (c.errorPrefix.empty()) {
      // The streamed text is evaluated only when the expectation fails, so front() is never called
      // on an empty vector.
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      // Must be fatal because front() follows. It ends the whole test, so later cases do not run
      // after such a failure.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors.front().starts_with(c.errorPrefix)) << errors.front();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The whole decision against a local update service.

class LauncherConfigurationTest : public testing::Test {
 protected:
  void SetUp() override {
    trovel::init();
    // One route catches all GET paths, so tests add documents at any time without touching the
    // routes. It is registered before the server starts.
    server.routes().Get(R"(/.*)", [this](httplib::Request const& request, httplib::Response& response) {
      // Held until the handler returns, so serve() cannot replace a body while set_content copies
      // it.
      std::lock_guard lock(mutex);
      auto const found = documents.find(request.path);
      // An unknown path answers 404. Tests rely on this by simply not serving a document.
      if (found == documents.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/json");
    });
    ASSERT_TRUE(orvane::net::initialize());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server or with a null queue.
    ASSERT_TRUE(server.start());
    queue = std::make_unique<orvane::net::NetQueue>("test", [] { return true; });
    // This is the folder decide() passes as --nativeStartupPath. The work folder is left to the
    // tests that need files in it.
    std::filesystem::create_directories(root() + "/bundle/Contents");
  }

  std::string root() const { return environment.root.path(); }
  std::string workDir() const { return root() + "/work"; }
  std::string launcherDir() const { return workDir() + "/launcher"; }
  std::string defaultUrl() const { return server.url(kManifestPath); }

  // Replaces whatever the path held before, which lets loops serve a new manifest for each case.
  void serve(std::string const& urlPath, std::string const& body) {
    std::lock_guard lock(mutex);
    documents[urlPath] = body;
  }
  void serve(trovel::ProductManifest const& manifest) { serve(kManifestPath, manifestJson(manifest)); }

  // Settings for the work folder of the test and the given options, then the decision; the
  // address printed on standard output is kept in `printed`.
  LauncherConfiguration& decide(Args const& options = {}) {
    // Each list is a heap object kept until the test ends. Growing the vector moves only the
    // pointers, so anything that refers to an earlier list, settings or configuration stays valid
    // across further decide() calls.
    auto& args = argumentLists.emplace_back(std::make_unique<Args>(
        Args{"program", "--nativeStartupPath", root() + "/bundle/Contents", "--workDir", workDir()}));
    // The options follow the fixed arguments, so a test names only what it adds, such as --repair.
    args->insert(args->end(), options.begin(), options.end());
    auto& settings = settingsList.emplace_back(std::make_unique<Settings>(fs, *args));
    // Capturing starts after the settings are built, so `printed` holds only what the
    // configuration's constructor wrote.
    testing::internal::CaptureStdout();
    auto& configuration =
        configurations.emplace_back(std::make_unique<LauncherConfiguration>(fs, *queue, *settings, defaultUrl()));
    printed = testing::internal::GetCapturedStdout();
    return *configuration;
  }

  // Declared first, so the environment points into the test folder before any other member exists
  // and is restored only after all of them are gone.
  app_testing::IsolatedEnvironment environment;
  std::mutex mutex;
  std::map<std::string, std::string> documents;  // URL path -> body; guarded by `mutex`
  testing_support::HttpTestServer server;        // after the documents its handler reads
  orvane::filesystem::posix_filesystem const fs;
  // Declared after the server and the file system, and therefore destroyed before both.
  std::unique_ptr<orvane::net::NetQueue> queue;
  std::vector<std::unique_ptr<Args>> argumentLists;
  std::vector<std::unique_ptr<Settings>> settingsList;
  // Declared last of the three lists, so the configurations are destroyed before the settings and
  // arguments they were built from.
  std::vector<std::unique_ptr<LauncherConfiguration>> configurations;
  std::string printed;
};

TEST_F(LauncherConfigurationTest, DecidesEachComponentAgainstItsInstalledVersion) {
  // Taken from the build, so the cases with a current bootstrap hold for whatever version is built
  // in.
  std::string const ownVersion = BootstrapBuildConfig.version;
  struct Case {
    char const* name;
    Args options;
    // Without the file the installed version counts as "unknown", which differs from core-2 and
    // makes an update due. The comparison is exact: "core-2" followed by a line feed is another
    // version.
    std::optional<std::string> installedCore;       // .version
    // Without the file the built-in version is compared instead. With it the file wins: 99999 on
    // disk matches the release 99999, although the built-in version is different.
    std::optional<std::string> installedBootstrap;  // bootstrap.version
    std::string bootstrapRelease;
    bool updateBootstrap;
    bool updateCore;
    std::vector<std::string> messages;  // each logged once
  } const cases[] = {
      {"fresh install",
       {},
       std::nullopt,
       std::nullopt,
       ownVersion,
       false,
       true,
       {"We should change launcher-core-v2 from unknown to core-2", "launcher-core-v2 update is needed.",
        "Version of launcher-bootstrap is current, no action is necessary."}},
      {"everything current",
       {},
       "core-2",
       std::nullopt,
       ownVersion,
       false,
       false,
       {"Version of launcher-core-v2 is current, no action is necessary."}},
      {"a trailing line feed makes the version differ",
       {},
       "core-2\n",
       std::nullopt,
       ownVersion,
       false,
       true,
       {"launcher-core-v2 update is needed."}},
      {"newer bootstrap",
       {},
       "core-2",
       std::nullopt,
       "99999",
       true,
       false,
       {"We should change launcher-bootstrap from " + ownVersion + " to 99999",
        "launcher-bootstrap update is needed."}},
      {"bootstrap version file is read over the built-in version",
       {},
       "core-2",
       "99999",
       "99999",
       false,
       false,
       {"Version of launcher-bootstrap is current, no action is necessary."}},
      {"skipUpdate decides but updates nothing",
       {"--skipUpdate"},
       std::nullopt,
       std::nullopt,
       "99999",
       false,
       false,
       {"We should change launcher-core-v2 from unknown to core-2",
        "launcher-core-v2 update ignored because of command line options or previous update failure.",
        "launcher-bootstrap update ignored because of command line options or previous update failure."}},
      {"repair updates what is current",
       {"--repair"},
       "core-2",
       std::nullopt,
       ownVersion,
       true,
       true,
       {"launcher-core-v2 update forced", "launcher-bootstrap update forced"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Version files of the previous case would otherwise count as installed in this one.
    std::filesystem::remove_all(workDir());
    std::filesystem::create_directories(launcherDir());
    if (c.installedCore) testing_support::writeFile(launcherDir() + "/.version", *c.installedCore);
    if (c.installedBootstrap) testing_support::writeFile(launcherDir() + "/bootstrap.version", *c.installedBootstrap);
    // launcher-core is served as a decoy: its "old-core" must never be chosen in place of
    // launcher-core-v2.
    serve({{"launcher-bootstrap", {release(c.bootstrapRelease)}},
           {"launcher-core-v2", {release("core-2")}},
           {"launcher-core", {release("old-core")}}});

    // Begins anew for each case, because the counts below are meant for a single decision.
    app_testing::CapturedLog log;
    auto const& configuration = decide(c.options);
    EXPECT_EQ(configuration.shouldUpdateBootstrap(), c.updateBootstrap);
    EXPECT_EQ(configuration.updateLauncherCore, c.updateCore);
    EXPECT_EQ(configuration.shouldUpdateLauncher(), c.updateCore);
    EXPECT_EQ(configuration.needsUpdate(), c.updateBootstrap || c.updateCore);
    // The Java launcher and the runtime take no part in this decision, even under --repair, so the
    // launcher as a whole needs an update exactly when its core does.
    EXPECT_FALSE(configuration.updateJavaLauncher || configuration.updateRuntime);
    EXPECT_FALSE(configuration.javaLauncherEntry || configuration.runtimeEntry);
    for (auto const& message : c.messages) EXPECT_EQ(log.countMessage(message), 1u) << message;
    // Logged once for each of the two components. No preference files exist here, so both the
    // strategy and the value are 0.
    EXPECT_EQ(log.countMessage("Deciding on update with strategy 0 and clientID 0"), 2u);

    // The entries are filled whether or not an update is due.
    std::string const launcher = canonical(launcherDir());
    // Fatal, since the lines below dereference the entry.
    ASSERT_TRUE(configuration.launcherCoreEntry);
    EXPECT_EQ(configuration.launcherCoreEntry->version, "core-2");
    EXPECT_EQ(configuration.launcherCoreEntry->manifestUrl, release("core-2").manifest.url);
    EXPECT_EQ(configuration.launcherCoreEntry->manifestSha1, release("core-2").manifest.sha1);
    ASSERT_TRUE(configuration.launcherCoreEntry->versionFile);
    EXPECT_EQ(configuration.launcherCoreEntry->versionFile->toUnixyPath(), launcher + "/.version");
    ASSERT_TRUE(configuration.bootstrapEntry);
    EXPECT_EQ(configuration.bootstrapEntry->version, c.bootstrapRelease);
    ASSERT_TRUE(configuration.bootstrapEntry->versionFile);
    EXPECT_EQ(configuration.bootstrapEntry->versionFile->toUnixyPath(), launcher + "/bootstrap.version");

    // The address is printed in every case, also when updates are skipped.
    EXPECT_EQ(printed, defaultUrl() + "\n");
  }
  // One request per decision, for the product manifest only.
  auto const requests = server.requests();
  // The server outlives the loop, so its requests add up: seven cases, seven requests. Neither
  // --skipUpdate nor --repair changes how often the manifest is fetched.
  EXPECT_EQ(requests.size(), std::size(cases));
  for (auto const& request : requests) EXPECT_EQ(request, std::string("GET ") + kManifestPath);
}

TEST_F(LauncherConfigurationTest, TheStrategyOfThePreferencesSelectsTheRelease) {
  // Newest first: a snapshot offered to nobody, an experiment in group 5 offered to 10 percent,
  // then the stable release.
  serve({{"launcher-core-v2", {release("snapshot", 0), release("experiment", 10, 5), release("stable", 100)}},
         {"launcher-bootstrap", {release(BootstrapBuildConfig.version)}}});
  struct Case {
    char const* name;
    // If this file gives a channel, the settings file is ignored, even one that asks for
    // snapshots. If it gives none, its strategy and value are dropped before the settings are
    // read, so token "06" leaves clientID 0 behind.
    std::optional<std::string> profiles;
    std::optional<std::string> settings;
    std::string expected;
    std::string deciding;
  } const cases[] = {
      {"no preference files", std::nullopt, std::nullopt, "stable",
       "Deciding on update with strategy 0 and clientID 0"},
      {"snapshots", std::nullopt, R"({"updateStrategy": "snapshots", "channel": "release"})", "snapshot",
       "Deciding on update with strategy 1 and clientID 0"},
      // (5 ^ 6) % 100 == 3 < 10: inside the roll-out.
      {"experiment value inside the roll-out", std::nullopt, R"({"deviceId": 6, "channel": "release"})", "experiment",
       "Deciding on update with strategy 2 and clientID 6"},
      // (5 ^ 80) % 100 == 85: outside; the last release is the fallback.
      {"experiment value outside the roll-out", std::nullopt, R"({"deviceId": 80, "channel": "release"})", "stable",
       "Deciding on update with strategy 2 and clientID 80"},
      {"profiles with a channel decide alone", R"({"clientToken": "06", "settings": {"channel": "release"}})",
       R"({"updateStrategy": "snapshots", "channel": "release"})", "experiment",
       "Deciding on update with strategy 2 and clientID 6"},
      {"profiles without a channel are reset, the settings decide", R"({"clientToken": "06"})",
       R"({"channel": "release"})", "stable", "Deciding on update with strategy 0 and clientID 0"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(workDir());
    std::filesystem::create_directories(workDir());
    // Both preference files lie in the work folder itself, unlike the version files, which lie in
    // its launcher folder.
    if (c.profiles) testing_support::writeFile(workDir() + "/launcher_profiles.json", *c.profiles);
    if (c.settings) testing_support::writeFile(workDir() + "/launcher_settings.json", *c.settings);
    app_testing::CapturedLog log;
    auto const& configuration = decide();
    ASSERT_TRUE(configuration.launcherCoreEntry);
    EXPECT_EQ(configuration.launcherCoreEntry->version, c.expected);
    EXPECT_EQ(log.countMessage(c.deciding), 2u);
    // Having no preference files at all is not a failure either; the warning needs a file that was
    // there but gave no channel.
    EXPECT_EQ(log.countMessage("Failed to read update preferences."), 0u);
  }
}

TEST_F(LauncherConfigurationTest, PreferenceFailuresAreLoggedAndFallBackToTheDefaults) {
  // The snapshot is offered to 0 percent, so getting it proves that the snapshots strategy was in
  // force.
  serve({{"launcher-core-v2", {release("snapshot", 0), release("stable", 100)}},
         {"launcher-bootstrap", {release(BootstrapBuildConfig.version)}}});
  std::filesystem::create_directories(workDir());
  // The profiles read a snapshot strategy but no channel: they are reset. The settings file
  // has no channel either: one error event, and what it read stays.
  testing_support::writeFile(workDir() + "/launcher_profiles.json",
                             R"({"clientToken": "06", "updateStrategy": "snapshots"})");
  testing_support::writeFile(workDir() + "/launcher_settings.json",
                             R"({"deviceId": 9, "updateStrategy": "snapshots"})");
  app_testing::CapturedLog log;
  auto const& configuration = decide();
  EXPECT_TRUE(log.has("Warning", "Failed to read update preferences."));
  EXPECT_EQ(log.countMessage("Failed to read update preferences."), 1u);
  // The 9 comes from the settings file. A 6 here would mean that the token of the profiles had
  // survived the reset.
  EXPECT_EQ(log.countMessage("Deciding on update with strategy 1 and clientID 9"), 2u);
  ASSERT_TRUE(configuration.launcherCoreEntry);
  EXPECT_EQ(configuration.launcherCoreEntry->version, "snapshot");
  bool resetLogged = false;
  // Only the beginning of this message is matched; what follows "from" is not pinned down.
  for (auto const& line : log.lines())
    resetLogged = resetLogged || line.find("] Failed to read update preferences from ") != std::string::npos;
  EXPECT_TRUE(resetLogged);
}

TEST_F(LauncherConfigurationTest, AChannelOtherThanReleaseChangesTheManifestAddress) {
  struct Case {
    char const* name;
    std::string channel;
  } const cases[] = {{"beta", "beta"}, {"differs from release in letter case only", "Release"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const channelUrl = trovel::getManifestUrlForChannel("launcher", defaultUrl(), c.channel);
    // If both addresses were equal, the rest of the case could not tell which one was used.
    ASSERT_NE(channelUrl, defaultUrl());
    // Cuts the server's base address off, leaving the path under which the document must be
    // served.
    std::string const channelPath = channelUrl.substr(server.url().size());
    serve(channelPath, manifestJson({{"launcher-core-v2", {release("channel-core")}}}));
    // The default address offers another version, so asking the wrong one shows up as
    // "default-core".
    serve({{"launcher-core-v2", {release("default-core")}}});
    std::filesystem::remove_all(workDir());
    std::filesystem::create_directories(workDir());
    testing_support::writeFile(workDir() + "/launcher_settings.json", R"({"channel": ")" + c.channel + R"("})");

    auto const& configuration = decide();
    EXPECT_EQ(printed, channelUrl + "\n");
    ASSERT_TRUE(configuration.launcherCoreEntry);
    EXPECT_EQ(configuration.launcherCoreEntry->version, "channel-core");
    EXPECT_EQ(server.requestCount(channelPath), 1u);
  }
  // Checked after both cases: the default manifest is not fetched first and then replaced, it is
  // not requested at all.
  EXPECT_EQ(server.requestCount(kManifestPath), 0u);
}

TEST_F(LauncherConfigurationTest, MissingComponentsAndReleasesAnswerNo) {
  // Covers two ways to have no release: launcher-bootstrap is absent from the manifest, while
  // launcher-core-v2 is present with an empty list. The warnings differ, but the closing error is
  // the same.
  serve({{"launcher-core-v2", {}}});
  std::filesystem::create_directories(launcherDir());
  app_testing::CapturedLog log;
  // --repair forces updates that are not due, yet it cannot force one without a release to
  // install.
  auto const& configuration = decide({"--repair"});
  EXPECT_FALSE(configuration.needsUpdate());
  EXPECT_FALSE(configuration.bootstrapEntry);
  EXPECT_FALSE(configuration.launcherCoreEntry);
  EXPECT_TRUE(log.has("Warning", "Remote manifest has no launcher-bootstrap component."));
  EXPECT_TRUE(log.has("Error", "We cannot update launcher-bootstrap because the manifest is not known."));
  EXPECT_TRUE(log.has("Warning", "There is no launcher-core-v2 release to change to."));
  EXPECT_TRUE(log.has("Error", "We cannot update launcher-core-v2 because the manifest is not known."));
}

TEST_F(LauncherConfigurationTest, AnUnusableServiceAnswerUpdatesNothing) {
  struct Case {
    char const* name;
    std::optional<std::string> body;  // nullopt: 404
    std::string message;
  } const cases[] = {
      {"not found", std::nullopt, "Could not get manifest from trovel backend."},
      {"not JSON", "{", "Launcher manifest was not valid while checking for updates."},
      {"empty body", "", "Launcher manifest was not valid while checking for updates."},
      {"not a product manifest", R"({"launcher-core-v2": 5})",
       "Launcher manifest was not valid while checking for updates."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      // The body of the previous case must not linger, or a case without one would get an answer
      // instead of a 404. The lock is released before serve() takes it again.
      documents.clear();
    }
    // An empty text is still served, as a successful answer with an empty body, and so ends in the
    // "not valid" message and not in the one for a failed request.
    if (c.body) serve(kManifestPath, *c.body);
    app_testing::CapturedLog log;
    auto const& configuration = decide({"--repair"});
    EXPECT_FALSE(configuration.needsUpdate());
    EXPECT_FALSE(configuration.bootstrapEntry || configuration.launcherCoreEntry);
    EXPECT_TRUE(log.has("Error", c.message));
    // The decision stops before any component is looked at.
    EXPECT_EQ(log.countMessage("Deciding on update with strategy 0 and clientID 0"), 0u);
  }
}

TEST_F(LauncherConfigurationTest, AnUnreachableServiceUpdatesNothing) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    // Starting a server yields a port the system allows, and leaving the block destroys the
    // server, so connecting to that port should fail.
    testing_support::HttpTestServer closed;
    ASSERT_TRUE(closed.start());
    port = closed.port();
  }
  // Built by hand because decide() always uses the address of the fixture's running server. The
  // arguments are declared before the settings and so outlive them.
  Args args{"program", "--nativeStartupPath", root() + "/bundle/Contents", "--workDir", workDir()};
  Settings settings(fs, args);
  app_testing::CapturedLog log;
  testing::internal::CaptureStdout();
  LauncherConfiguration const configuration(fs, *queue, settings,
                                            "http://127.0.0.1:" + std::to_string(port) + kManifestPath);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_FALSE(configuration.needsUpdate());
  EXPECT_TRUE(log.has("Error", "Could not get manifest from trovel backend."));
}

TEST_F(LauncherConfigurationTest, InvalidateVersionsRemovesTheVersionFiles) {
  serve({{"launcher-core-v2", {release("core-2")}}});
  auto& configuration = decide();
  // Asked from the settings, so the test does not depend on where the runtime folder lies.
  std::string const runtime = configuration.settings.runtimeDir.toUnixyPath();
  std::filesystem::create_directories(runtime);
  testing_support::writeFile(launcherDir() + "/.version", "core-2");
  testing_support::writeFile(launcherDir() + "/bootstrap.version", "1");
  testing_support::writeFile(runtime + "/.version", "jre-1");

  app_testing::CapturedLog log;
  configuration.invalidateVersions();
  EXPECT_FALSE(std::filesystem::exists(launcherDir() + "/.version"));
  EXPECT_FALSE(std::filesystem::exists(runtime + "/.version"));
  EXPECT_TRUE(std::filesystem::exists(launcherDir() + "/bootstrap.version")) << "only the two components";
  for (auto const& line : log.lines()) EXPECT_FALSE(line.starts_with("[Error: ")) << line;

  // Again: the files are gone, which counts as removed; a missing folder cannot be resolved.
  std::filesystem::remove_all(runtime);
  // Now the launcher folder exists without its version file, while the runtime folder is gone
  // entirely. Only the second is an error.
  configuration.invalidateVersions();
  EXPECT_TRUE(log.has("Error", "Couldn't find absolute path to jre component: No such file or directory"));
  // The capture spans both calls, so this also holds for the first one.
  EXPECT_EQ(log.countMessage("Couldn't find absolute path to launcher component: No such file or directory"), 0u);
}

TEST(ReadComponentVersionFile, ReadsAtMost128BytesAndKeepsTheValueOnFailure) {
  orvane::filesystem::posix_filesystem const fs;
  testing_support::TempDir folder;
  std::string const long_(200, 'v');
  testing_support::writeFile(folder / "short", "1.2.3");
  testing_support::writeFile(folder / "long", long_);
  testing_support::writeFile(folder / "empty", "");
  std::filesystem::create_directories(folder / "folder");
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. A
  // reader that waited would hang the test.
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  testing_support::writeFile(folder / "huge", "");
  // Sets the length to 100 GiB without writing data, so the file takes up hardly any disk space.
  // The cast comes before the shift because the result does not fit in a 32-bit int.
  ASSERT_EQ(truncate((folder / "huge").c_str(), off_t{100} << 30), 0);
  struct Case {
    char const* file;
    // Being longer than the limit is no failure in itself: the 200-byte file gives its first 128
    // bytes, whereas the huge one is refused and leaves the value alone.
    std::string expected;
    std::string messagePrefix;  // of the Info line; empty: none
  } const cases[] = {
      {"short", "1.2.3", ""},
      {"long", long_.substr(0, 128), ""},
      {"empty", "", ""},
      {"missing", "unknown", "Error opening: "},
      {"folder", "unknown", "Error reading component version from: "},
      {"pipe", "unknown", "Error reading component version from: "},  // never waited on
      {"huge", "unknown", "Error reading component version from: "},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.file);
    app_testing::CapturedLog log;
    // Set to a text that no file contains, which separates a failure, where it stays, from an
    // empty file, which replaces it with an empty text.
    std::string version = "unknown";
    readComponentVersionFile(fs, path::fromUnixyPath(folder / c.file), version);
    EXPECT_EQ(version, c.expected);
    bool found = false;
    for (auto const& line : log.lines()) {
      auto const message = line.substr(line.find("] ") + 2);
      if (!c.messagePrefix.empty() && message.starts_with(c.messagePrefix)) {
        found = true;
        // A version file that cannot be read is logged as information, not as an error.
        EXPECT_TRUE(line.starts_with("[Info: ")) << line;
        EXPECT_NE(message.find(", Error message: "), std::string::npos) << line;
      }
    }
    // Checks both directions: a failing case must log its message, and a successful one leaves
    // found false.
    EXPECT_EQ(found, !c.messagePrefix.empty());
  }
}

}  // namespace
