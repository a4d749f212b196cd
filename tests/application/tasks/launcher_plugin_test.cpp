#include "application/tasks/launcher_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "application/tasks/plugin_library.h"
#include "application/utils/app_test_environment.h"
#include "core_fixture.h"
#include "support/temp_dir.h"

namespace {

using orvane::filesystem::path;
using LoadStatus = LauncherPlugin::LoadStatus;
using tasks_testing::installCore;
using tasks_testing::readRecord;
using tasks_testing::strings;

TEST(LoadStatus, NamesAreThePrintedTexts) {
  struct Case {
    LoadStatus status;
    char const* name;
  } const cases[] = {
      {LoadStatus::NotLoaded, "NotLoaded"},
      {LoadStatus::LoadErrorNotPresent, "LoadErrorNotPresent"},
      {LoadStatus::LoadErrorABIMismatch, "LoadErrorABIMismatch"},
      {LoadStatus::LoadErrorBadType, "LoadErrorBadType"},
      {LoadStatus::Loaded, "Loaded"},
      {static_cast<LoadStatus>(5), "INVALID"},
      {static_cast<LoadStatus>(-1), "INVALID"},
  };
  for (auto const& c : cases) EXPECT_EQ(reflection::toString(c.status), c.name) << static_cast<int>(c.status);
  // Pins the numbers as well as the names. The table's 5 lies outside the enumeration just as long
  // as Loaded, with the value 4, stays the last entry.
  EXPECT_EQ(static_cast<int>(LoadStatus::Loaded), 4);
  EXPECT_EQ(static_cast<int>(LoadStatus::LoadErrorABIMismatch), 2);
}

TEST(LauncherPlugin, LoadsOnlyACoreWithTheRequiredEntryPointsAndInterfaceVersion1) {
  app_testing::IsolatedEnvironment environment;
  struct Case {
    char const* name;
    std::string core;  // "": nothing installed; "<garbage>": a file that is no library
    LoadStatus status;
  } const cases[] = {
      {"complete", CORE_COMPLETE, LoadStatus::Loaded},
      {"without the optional entry points", CORE_MINIMAL, LoadStatus::Loaded},
      {"interface version 2", CORE_ABI2, LoadStatus::LoadErrorABIMismatch},
      {"without RunLauncher", CORE_NO_RUN, LoadStatus::LoadErrorABIMismatch},
      {"without GetABIVersion", CORE_NO_ABI, LoadStatus::LoadErrorABIMismatch},
      {"no library", "", LoadStatus::LoadErrorNotPresent},
      {"not a library", "<garbage>", LoadStatus::LoadErrorNotPresent},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const folder = environment.root / ("core-" + std::to_string(&c - cases));
    std::filesystem::create_directories(folder);
    if (c.core == "<garbage>")
      testing_support::writeFile(folder + "/liblauncher.so", "not an ELF file");
    else if (!c.core.empty())
      installCore(c.core, folder);
    std::string const record = folder + "/record.json";
    environment.env.set(launcher_core_fixture::kRecordVariable, record);

    LauncherPlugin const plugin(path::fromUnixyPath(folder + "/liblauncher.so"),
                                LauncherPlugin::LauncherType::Stonewick);
    EXPECT_EQ(reflection::toString(plugin.status()), reflection::toString(c.status));
    EXPECT_EQ(plugin.GetLauncherType(), LauncherPlugin::LauncherType::Stonewick);
    bool const loaded = c.status == LoadStatus::Loaded;
    // A failed load keeps the defaults: nothing of the released library is called.
    EXPECT_EQ(plugin.GetABIVersion(), loaded ? 1 : -1);
    char program[] = "program";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(plugin.RunLauncher("/w", "", "", 1, argv), loaded ? 0 : 1);
    plugin.SetBootstrapVersionInfo("v", "c", "t");
    plugin.SetBootstrapLicenseInfo("{}");
    plugin.SetUpdateManifestURL("http://127.0.0.1/m.json");
    plugin.SetLogger(nullptr);
    EXPECT_EQ(std::filesystem::exists(record), loaded);
  }
}

TEST(LauncherPlugin, LoadingAsksTheInterfaceVersionAndAnnouncesTheLauncherType) {
  app_testing::IsolatedEnvironment environment;
  struct Case {
    char const* name;
    std::string core;
    std::vector<std::string> callsWhileLoading;
  } const cases[] = {
      {"complete", CORE_COMPLETE, {"GetABIVersion", "SetLauncherType"}},
      {"without SetLauncherType", CORE_MINIMAL, {"GetABIVersion"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const folder = environment.root / ("core-" + std::to_string(&c - cases));
    installCore(c.core, folder);
    std::string const record = folder + "/record.json";
    environment.env.set(launcher_core_fixture::kRecordVariable, record);
    LauncherPlugin const plugin(path::fromUnixyPath(folder + "/liblauncher.so"),
                                LauncherPlugin::LauncherType::Stonewick);
    ASSERT_EQ(plugin.status(), LoadStatus::Loaded);
    plugin.SetUpdateManifestURL("http://127.0.0.1/m.json");  // ignored by the core without it
    char* argv[] = {nullptr};
    EXPECT_EQ(plugin.RunLauncher("/w", "", "", 0, argv), 0);
    auto const recorded = readRecord(record);
    auto expected = c.callsWhileLoading;
    if (c.core == CORE_COMPLETE) expected.push_back("SetUpdateManifestURL");
    expected.push_back("RunLauncher");
    EXPECT_EQ(strings(recorded["calls"]), expected);
    if (c.core == CORE_COMPLETE) {
      EXPECT_EQ(recorded["launcherType"].asString(), "stonewick");
    }
  }
}

TEST(PluginLibrary, FindsExportedFunctionsAndMovesItsLibrary) {
  testing_support::TempDir folder;
  installCore(CORE_COMPLETE, folder.path());
  PluginLibrary library(path::fromUnixyPath(folder / "liblauncher.so"));
  ASSERT_TRUE(library.loaded());
  EXPECT_NE(library.getSymbol("RunLauncher"), nullptr);
  EXPECT_NE(library.getSymbol("GetABIVersion"), nullptr);
  EXPECT_EQ(library.getSymbol("NotExported"), nullptr);

  // The move hands the open library over: the source then reports not loaded and finds no symbols,
  // while the target goes on finding them.
  PluginLibrary moved(std::move(library));
  EXPECT_TRUE(moved.loaded());
  EXPECT_FALSE(library.loaded());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(library.getSymbol("RunLauncher"), nullptr);
  // getSymbol gives an untyped address, so the cast has to match the exported function's real
  // signature; the compiler cannot check it.
  auto const abiVersion = reinterpret_cast<int (*)()>(moved.getSymbol("GetABIVersion"));
  ASSERT_NE(abiVersion, nullptr);
  EXPECT_EQ(abiVersion(), 1);

  PluginLibrary missing(path::fromUnixyPath(folder / "missing.so"));
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.getSymbol("RunLauncher"), nullptr);
  // Move assignment into an object whose own load failed: it takes over the library and becomes
  // usable.
  missing = std::move(moved);
  EXPECT_TRUE(missing.loaded());
  EXPECT_NE(missing.getSymbol("RunLauncher"), nullptr);
}

}  // namespace
