// The real bootstrap and updater, copied out of their build folder, against an update service
// on 127.0.0.1: installing, updating and starting the launcher core, and failing.
#include <fcntl.h>
#include <json/reader.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "e2e_environment.h"
#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "trovel/manifests.h"

namespace {

using e2e::exists;
using e2e::Outcome;
using e2e::Sandbox;
using testing_support::readFile;
using testing_support::snapshotFolder;
using testing_support::writeFile;

std::string const kOldBundle = E2E_BUNDLE_OLD;  // built as version 2001
std::string const kNewBundle = E2E_BUNDLE_NEW;  // built as version 2002
// The cores differ in what a test can observe. The complete one ends with 0, the one of another
// interface version is refused when it is loaded, and the last returns 42, so an exit code of 42
// in the record shows that this core ran and not the complete one.
std::string const kCompleteCore = E2E_CORE_COMPLETE;
std::string const kAbi2Core = E2E_CORE_ABI2;
std::string const kExit42Core = E2E_CORE_EXIT42;

// The programs report resolved paths, so expected paths go through here too. A path that cannot be
// resolved, such as one that does not exist, comes back unchanged.
std::string realPath(std::string const& file) {
  char resolved[PATH_MAX];
  return realpath(file.c_str(), resolved) != nullptr ? std::string(resolved) : file;
}

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The part must not
// be empty, because the search moves on by its length.
std::size_t occurrences(std::string const& text, std::string const& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs the real programs against two local servers: `blobs` holds the releases and their files,
// `product` the product manifest that says which releases are due. A test calls serve(), often
// installs a core into the sandbox, runs the bootstrap and then checks four things: the exit
// status of the process it started, the statuses in `later` of the instances that followed it, the
// requests the servers saw, and the record and logs left in the sandbox.
class BootstrapEndToEnd : public ::testing::Test {
 protected:
  // A relaunched instance can outlive the bootstrap that started it. As a subreaper this process
  // inherits such orphans and can wait for them, which is how their exit codes can be known.
  static void SetUpTestSuite() { e2e::becomeSubreaper(); }

  void SetUp() override {
    // A reason returned here skips the test. sharedNetwork later decides in serve() whether a
    // taken port skips the test or fails it.
    if (auto const why = e2e::prepareNetwork(sharedNetwork)) GTEST_SKIP() << *why;
    trovel::init();
    // Documents below /held/ are answered only once the test releases them.
    blobs.http().routes().Get("/held/.*", [this](httplib::Request const& request, httplib::Response& response) {
      // Runs on a thread of the server while the test runs on its own, so everything about held
      // documents is read and written under holdMutex. Waiting gives the mutex up, which lets
      // hold() and releaseHeld() in.
      std::unique_lock lock(holdMutex);
      ++heldRequests;
      // Wakes waitForHeldRequest(). The handlers and the test wait on the same condition variable,
      // each with a condition of its own, so all of them are notified.
      holdChanged.notify_all();
      holdChanged.wait(lock, [this] { return holdReleased; });
      // Looked up after the wait, so a document may still be set while its request is pending. A
      // path that was not set gets 404.
      auto const found = heldDocuments.find(request.path);
      if (found == heldDocuments.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/json");
    });
    // The route above has to be in place before the server begins to answer.
    ASSERT_TRUE(blobs.start());
    sandbox = std::make_unique<Sandbox>(kOldBundle);
    // The sandbox holds the same bundle, so this release makes the bootstrap count as current. A
    // test that wants a bootstrap update serves another one.
    bootstrap2001 = e2e::publishRelease(blobs, kOldBundle, "2001", "/releases/bootstrap-2001.json");
  }

  // A test that ends early may leave a request waiting in its handler. Releasing it lets the
  // server's thread finish before the server is destroyed; doing it twice changes nothing.
  void TearDown() override { releaseHeld(); }

  // The path must begin with /held/, or the waiting route is not asked for it.
  void hold(std::string const& urlPath, std::string document) {
    std::lock_guard lock(holdMutex);
    heldDocuments[urlPath] = std::move(document);
  }
  // The count only grows, so this returns at once if a request has already come. It has no time
  // limit.
  void waitForHeldRequest() {
    std::unique_lock lock(holdMutex);
    holdChanged.wait(lock, [this] { return heldRequests > 0; });
  }
  // The release lasts for the rest of the test: held requests that come later are answered without
  // waiting.
  void releaseHeld() {
    std::lock_guard lock(holdMutex);
    holdReleased = true;
    holdChanged.notify_all();
  }

  // Serves a product manifest whose bootstrap is `bootstrap` and whose launcher core is `core`.
  void serve(trovel::Release const& bootstrap, std::optional<trovel::Release> const& core) {
    trovel::ProductManifest manifest;
    manifest["launcher-bootstrap"] = {bootstrap};
    // Without a core the manifest has no entry for it at all, rather than an empty one.
    if (core) manifest["launcher-core-v2"] = {*core};
    product.setManifest(manifest);
    // The first call starts the service; later calls only exchange the manifest.
    if (!started) {
      if (!product.start()) {
        // The port is fixed. On the host's own network another program may hold it, which says
        // nothing about the launcher, while in a private network a failed bind is an error of the
        // test.
        if (sharedNetwork) GTEST_SKIP() << "port " << e2e::kServicePort << " is taken on the host";
        FAIL() << "cannot bind the service port in the private network";
      }
      started = true;
    }
  }

  // Serves product manifests in turn, one per request, each with the bootstrap 2001 and one of
  // `cores` as the launcher core.
  void serveInTurn(std::vector<trovel::Release> const& cores) {
    // Starts the service with a manifest that the list set at the end replaces, so call this
    // before any program runs.
    serve(bootstrap2001, std::nullopt);
    std::vector<trovel::ProductManifest> manifests;
    for (trovel::Release const& core : cores) {
      trovel::ProductManifest manifest;
      manifest["launcher-bootstrap"] = {bootstrap2001};
      manifest["launcher-core-v2"] = {core};
      manifests.push_back(manifest);
    }
    product.setManifests(manifests);
  }

  // A launcher core release: a folder holding `library` as "liblauncher.so", published under
  // its name `version` unless `urlName` gives another.
  trovel::Release coreRelease(std::string const& library, std::string const& version, std::string const& urlName = {}) {
    // The name goes into a folder and an address, which a version of 200 characters is not fit
    // for; urlName stands in for it there while the release keeps its version. Each name can be
    // used once per test, as copying onto an existing file throws.
    std::string const name = urlName.empty() ? version : urlName;
    std::string const folder = scratch / ("core-" + name);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(library, folder + "/liblauncher.so");
    return e2e::publishRelease(blobs, folder, version, "/releases/core-" + name + ".json");
  }

  // The complete core as release 1.0, whose release manifest is answered only once the test
  // releases what is held.
  trovel::Release heldCoreRelease() {
    std::string manifest;
    std::string const folder = scratch / "core";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kCompleteCore, folder + "/liblauncher.so");
    trovel::Release core = e2e::publishRelease(blobs, folder, "1.0", "/releases/core-1.0.json", &manifest);
    hold("/held/core-1.0.json", manifest);
    // Only the address changes. The held document is the very text that was published, so the hash
    // and size already in the release still match it.
    core.manifest.url = blobs.url("/held/core-1.0.json");
    return core;
  }

  Outcome runBootstrap(std::vector<std::string> const& arguments = {}) {
    return sandbox->run(sandbox->bootstrap(), arguments);
  }

  // What the core that ran wrote about the call it received: its arguments, folders, versions and
  // exit code. Text that is not JSON fails the test, and the value is returned all the same.
  Json::Value record() const {
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(readFile(sandbox->coreRecord()));
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &errors)) << errors;
    return value;
  }

  std::string logFile() const { return sandbox->dataFolder() + "/launcher_log.txt"; }
  std::string updaterLogFile() const { return sandbox->dataFolder() + "/launcher_updater_log.txt"; }

  // Every log line has the prefix and none shows the sandbox's folders.
  void expectCleanLog(std::string const& file) const {
    ASSERT_TRUE(exists(file)) << file;
    // The sandbox is searched for under both its given and its resolved path, as a program may log
    // either one.
    std::vector<std::string> const problems =
        e2e::logProblems(readFile(file), {sandbox->root(), realPath(sandbox->root())});
    EXPECT_TRUE(problems.empty()) << file << ":\n" << testing::PrintToString(problems);
  }

  // Callers compare whole libraries with == inside EXPECT_TRUE, because EXPECT_EQ would print both
  // binaries when they differ.
  std::string bytesOf(std::string const& file) const { return readFile(file); }

  // Gives this test process, and the programs it starts, a password database holding only
  // `entries` (lines of /etc/passwd), read from files alone, in a mount namespace of its own.
  // Why that cannot be done, or nothing.
  std::optional<std::string> replacePasswordDatabase(std::string const& entries) {
    if (geteuid() != 0) return "replacing the password database needs root";
    writeFile(scratch / "passwd", entries);
    // With files as the one source, no other user database of the host can answer for an entry
    // that is left out.
    writeFile(scratch / "nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n");
    // The order is needed: first a namespace of its own, then private propagation for every mount
    // in it, and only then the bind mounts, which would otherwise be able to reach the host. The
    // chain stops at the first call that fails, so errno belongs to that call.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((scratch / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount((scratch / "nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("cannot mount a password database: ") + std::strerror(errno);
    }
    return std::nullopt;
  }

  // A launcher core release of `library` as "liblauncher.so" beside a file that no update
  // changes.
  trovel::Release coreWithNotes(std::string const& library, std::string const& version) {
    // The folder name differs from that of coreRelease(), so both can publish the same version in
    // one test. An update between two such releases has a file to carry over without downloading
    // it.
    std::string const folder = scratch / ("core-notes-" + version);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(library, folder + "/liblauncher.so");
    writeFile(folder + "/notes.txt", "the same in every release");
    return e2e::publishRelease(blobs, folder, version, "/releases/core-notes-" + version + ".json");
  }

  // These are declared before `blobs` and so destroyed after it: the handler running in that
  // server uses them until it stops.
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  std::map<std::string, std::string> heldDocuments;  // guarded by holdMutex
  int heldRequests = 0;                              // guarded by holdMutex
  bool holdReleased = false;                         // guarded by holdMutex

  // Handed to prepareNetwork() in SetUp() and read when the service port cannot be bound.
  bool sharedNetwork = false;
  bool started = false;
  testing_support::TempDir scratch;
  testing_support::BlobServer blobs;
  e2e::ProductService product;
  std::unique_ptr<Sandbox> sandbox;
  trovel::Release bootstrap2001;
};

// The whole chain once: the bootstrap finds no core and starts the updater, the updater installs
// 1.0, the bootstrap starts a new instance of itself and ends, and that instance finds everything
// current and loads the core.
TEST_F(BootstrapEndToEnd, FreshInstallDownloadsTheCoreThenTheNewInstanceRunsIt) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << "the relaunched instance ran and ended well\n" << outcome.err;
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0");
  EXPECT_TRUE(bytesOf(sandbox->launcherFolder() + "/liblauncher.so") == bytesOf(kCompleteCore));
  // The bootstrap, the updater and the new instance each read the product manifest; the
  // core's release is fetched once.
  EXPECT_EQ(product.manifestRequests(), 3u);
  EXPECT_EQ(blobs.requestCount("/releases/core-1.0.json"), 1u);
  EXPECT_EQ(blobs.requestCount("/releases/bootstrap-2001.json"), 0u) << "the bootstrap is current";
  EXPECT_EQ(occurrences(outcome.out, e2e::productManifestUrl() + "\n"), 3u) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "OK\n")) << outcome.out;
  // TMPDIR decides the temporary folder; the staging folder below it is gone after the update.
  EXPECT_TRUE(exists(sandbox->temporary() + "/StonewickLauncher"));
  // Its parent folder stays for the next update, so the two checks together tell a cleaned staging
  // folder from one that was never made under TMPDIR.
  EXPECT_FALSE(exists(sandbox->temporary() + "/StonewickLauncher/TrovelStaging"));

  Json::Value const core = record();
  EXPECT_EQ(core["workDir"].asString(), realPath(sandbox->dataFolder()));
  EXPECT_EQ(core["second"], Json::Value(""));
  EXPECT_EQ(core["lockDir"], Json::Value(""));
  EXPECT_EQ(core["version"].asString(), "2001");
  EXPECT_EQ(core["commitHash"].asString(), build_settings::kCommitHash);
  EXPECT_EQ(core["buildTime"].asString(), build_settings::kBuildTime);
  EXPECT_EQ(core["manifestUrl"].asString(), e2e::productManifestUrl());
  EXPECT_EQ(core["launcherType"].asString(), "stonewick");
  EXPECT_EQ(core["loggerJoined"], Json::Value(true));
  // The programs work inside the bundle's Contents. This is why relative folders on the command
  // line or in the environment would end up in the bundle, which later tests are about.
  EXPECT_EQ(core["cwd"].asString(), realPath(sandbox->bundle()) + "/Contents");
  ASSERT_EQ(core["argv"].size(), 1u);
  EXPECT_EQ(core["argv"][0].asString(), realPath(sandbox->bootstrap()));
  // The credits reach the core as JSON text inside the record, so they need a second parse.
  Json::Value credits;
  std::istringstream creditsText(core["credits"].asString());
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), creditsText, &credits, &errors)) << errors;
  EXPECT_GT(credits["libraries"].size(), 0u);

  std::string const log = readFile(logFile());
  EXPECT_TRUE(contains(log, "Running launcher bootstrap (version 2001)")) << log;
  EXPECT_TRUE(contains(log, "Launcher core joined the log")) << log;
  EXPECT_TRUE(contains(log, "Launcher ended with 0")) << log;
  EXPECT_FALSE(contains(log, "We need to update")) << "each instance truncates the log; this is the last one's";
  std::string const updaterLog = readFile(updaterLogFile());
  EXPECT_TRUE(contains(updaterLog, "Game launcher outdated!")) << updaterLog;
  EXPECT_TRUE(contains(updaterLog, "Trovel update succeeded, writing version file to: /.../.version !")) << updaterLog;
  expectCleanLog(logFile());
  expectCleanLog(updaterLogFile());
}

TEST_F(BootstrapEndToEnd, TheUpdaterReceivesTheBootstrapsArguments) {
  // The work folder and the lock folder come from the command line; the updater must install
  // into that work folder and the core receive both, with every argument as given.
  std::string const work = scratch / "game data";
  std::string const lock = scratch / "locks";
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));

  // Covers three forms: an option with its value as the next argument, one joined to its value by
  // "=", and a plain word. The blank in the work folder's name would split the argument if it were
  // passed through a shell unquoted.
  Outcome const outcome = runBootstrap({"--workDir", work, "--lockDir=" + lock, "plain-word"});

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
  EXPECT_EQ(readFile(work + "/launcher/.version"), "1.0");
  EXPECT_FALSE(exists(sandbox->launcherFolder())) << "nothing went to the default folder";
  Json::Value const core = record();
  EXPECT_EQ(core["workDir"].asString(), realPath(work));
  EXPECT_EQ(core["lockDir"].asString(), lock);
  // The array starts with the resolved path of the executable, followed by the four given
  // arguments. The order is compared too.
  Json::Value const expected = [&] {
    Json::Value argv(Json::arrayValue);
    for (std::string const& argument : {realPath(sandbox->bootstrap()), std::string("--workDir"), work,
                                        "--lockDir=" + lock, std::string("plain-word")}) {
      argv.append(argument);
    }
    return argv;
  }();
  EXPECT_EQ(core["argv"], expected) << "the new instance got the arguments unchanged";
  // The log stays in the data folder whatever the work folder is.
  expectCleanLog(logFile());
}

TEST_F(BootstrapEndToEnd, NothingToUpdateRequestsOnlyTheProductManifest) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  // The installed version equals the offered one, so the bootstrap has to load the core in its own
  // process: no updater, no new instance and no request to the release server.
  sandbox->installCore(kCompleteCore, "1.0");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.later.empty());
  EXPECT_EQ(product.requests(), std::vector<std::string>{std::string("GET ") + e2e::kProductManifestPath});
  EXPECT_TRUE(blobs.requests().empty()) << testing::PrintToString(blobs.requests());
  EXPECT_FALSE(exists(updaterLogFile())) << "the updater did not run";
  EXPECT_EQ(record()["exitCode"], Json::Value(0));
  std::string const log = readFile(logFile());
  EXPECT_TRUE(contains(log, "Version of launcher-core-v2 is current, no action is necessary.")) << log;
  EXPECT_TRUE(contains(log, "Version of launcher-bootstrap is current, no action is necessary.")) << log;
  expectCleanLog(logFile());
}

// A version older than the newest release is good enough here: without an answer the bootstrap
// cannot tell that 0.9 is out of date, and not being able to ask is no reason to refuse the start.
TEST_F(BootstrapEndToEnd, AnUnreachableServiceRunsTheInstalledCore) {
  sandbox->installCore(kCompleteCore, "0.9");  // no service at all: nothing answers the port

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.later.empty());
  EXPECT_EQ(record()["version"].asString(), "2001");
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
  std::string const log = readFile(logFile());
  EXPECT_TRUE(contains(log, "Could not get manifest from trovel backend.")) << log;
  expectCleanLog(logFile());
}

// The same refused connection as in the test before, but with no core to fall back on, so the
// start has to fail.
TEST_F(BootstrapEndToEnd, AnUnreachableServiceOnTheFirstStartSaysWhyNothingCouldBeDownloaded) {
  // Nothing installed, and nothing answers the service's port.
  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(outcome.later.empty());
  // The message gives the log's full path, so that the user can open it. The log itself must not
  // show that folder, which expectCleanLog() checks below.
  std::string const message =
      "Stonewick Launcher: Unable to download Stonewick. Please try again later.\n\n"
      "The update server could not be reached (the connection was refused or broke off).\n"
      "Details are in the log: " +
      logFile() + "\n";
  EXPECT_TRUE(contains(outcome.err, message)) << outcome.err;
  EXPECT_FALSE(contains(outcome.err, "Couldn't load launcher core")) << "one message, naming the cause\n"
                                                                     << outcome.err;
  expectCleanLog(logFile());
}

// With no service and no core the bootstrap has an error to show, this time with a display to show
// it on. The test finds the box, checks whose process it belongs to, dismisses it with the
// keyboard and then collects the exit status.
TEST_F(BootstrapEndToEnd, OnADesktopTheBootstrapsMessageBoxIsAGtkDialogOfItsHelper) {
  testing_support::VirtualDisplay display;
  if (auto const why = display.start()) GTEST_SKIP() << *why;
  sandbox->extraEnvironment = {"DISPLAY=" + display.name()};

  // Started without waiting, since the bootstrap cannot end before the box has been answered.
  pid_t const bootstrap = sandbox->start(sandbox->bootstrap(), {});
  ASSERT_GT(bootstrap, 0);
  std::string box;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Up to 400 tries with 50 ms between them, about 20 seconds of sleep. The searches take time as
  // well, so the deadline of 60 seconds limits the whole.
  for (int i = 0; i < 400 && box.empty() && std::chrono::steady_clock::now() < deadline; ++i) {
    auto const found = display.run("xdotool", {"search", "--onlyvisible", "--name", "^Stonewick Launcher$"});
    // xdotool prints one window number per line; the first is taken.
    if (found.status == 0) box = found.out.substr(0, found.out.find('\n'));
    if (box.empty()) usleep(50000);
  }
  ASSERT_FALSE(box.empty()) << "no box titled \"Stonewick Launcher\"\n" << sandbox->errorsSoFar();
  std::string const shown = display.run("ps", {"-o", "comm=", "--ppid", std::to_string(bootstrap)}).out;
  EXPECT_EQ(shown, "message-box\n") << "the box is the helper's, a child of the bootstrap";
  std::string const screenshot = scratch / "box.png";
  EXPECT_EQ(display.run("import", {"-window", "root", screenshot}).status, 0);
  // The key goes to the window that has the focus, so the focus must have arrived before Return is
  // sent.
  EXPECT_EQ(display.run("xdotool", {"windowfocus", "--sync", box}).status, 0);
  EXPECT_EQ(display.run("xdotool", {"key", "Return"}).status, 0);
  // The search fails once no such window is left, which ends the loop. If the box stays, the loop
  // gives up after its 200 tries or 30 seconds past the first deadline.
  for (int i = 0; i < 200 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30) &&
                  display.run("xdotool", {"search", "--onlyvisible", "--name", "^Stonewick Launcher$"}).status == 0;
       ++i) {
    usleep(50000);
  }
  // finish() waits for every process below the test, the display's server too.
  display.stop();
  Outcome const outcome = sandbox->finish(bootstrap);

  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "Stonewick Launcher: Unable to download Stonewick. Please try again later.\n"))
      << "standard error gets the text too\n"
      << outcome.err;
}

TEST_F(BootstrapEndToEnd, SkipUpdateUpdatesNothing) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  // A core returning 42 is installed while the complete one is offered, so the exit code in the
  // record tells whether the old core ran.
  sandbox->installCore(kExit42Core, "0.9");

  Outcome const outcome = runBootstrap({"--skipUpdate"});

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.later.empty());
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
  EXPECT_TRUE(bytesOf(sandbox->launcherFolder() + "/liblauncher.so") == bytesOf(kExit42Core));
  EXPECT_TRUE(blobs.requests().empty());
  EXPECT_FALSE(exists(updaterLogFile()));
  EXPECT_EQ(record()["exitCode"], Json::Value(42)) << "the installed core ran";
  std::string const log = readFile(logFile());
  EXPECT_TRUE(contains(log, "We should change launcher-core-v2 from 0.9 to 1.0")) << "the decision is still made";
  EXPECT_TRUE(
      contains(log, "launcher-core-v2 update ignored because of command line options or previous update failure."));
}

TEST_F(BootstrapEndToEnd, RepairReinstallsTheBootstrapThenTheCoreAndStops) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  sandbox->installCore(kCompleteCore, "1.0");
  // The version file still says 1.0, so an ordinary start would see nothing to do. It takes
  // --repair to have the library replaced.
  writeFile(sandbox->launcherFolder() + "/liblauncher.so", "damaged");

  Outcome const outcome = runBootstrap({"--repair"});

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // One updater run per kind of component: the bootstrap first, then (in the new instance) the
  // core; the instance after that finds everything current and runs the core.
  EXPECT_EQ(outcome.later, (std::vector<int>{0, 0})) << outcome.err;
  // The first instance, its updater, the second instance, its updater and the third instance: five
  // reads of the product manifest.
  EXPECT_EQ(product.manifestRequests(), 5u);
  EXPECT_EQ(blobs.requestCount("/releases/bootstrap-2001.json"), 1u) << "the bootstrap was reinstalled";
  EXPECT_EQ(blobs.requestCount("/releases/core-1.0.json"), 1u) << "the core was reinstalled";
  EXPECT_TRUE(bytesOf(sandbox->launcherFolder() + "/liblauncher.so") == bytesOf(kCompleteCore));
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0");
  // The bundle was installed again from the release of the same build, so it must come out
  // identical to it.
  EXPECT_EQ(snapshotFolder(sandbox->bundle()), snapshotFolder(kOldBundle));
  Json::Value const core = record();
  EXPECT_EQ(core["exitCode"], Json::Value(0));
  EXPECT_EQ(core["argv"].size(), 1u) << "the new instances run without --repair";
  // Each updater run starts its log afresh: what is left is the second run's.
  std::string const updaterLog = readFile(updaterLogFile());
  EXPECT_TRUE(contains(updaterLog, "Game launcher outdated!")) << updaterLog;
  EXPECT_FALSE(contains(updaterLog, "Updating bootstrap...")) << updaterLog;
}

// A hash cache that goes by size and modification time would call the changed library intact. The
// test builds exactly that state and expects a repair to read the file itself.
TEST_F(BootstrapEndToEnd, ARepairMendsACoreFileChangedUnderItsSizeAndTime) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  sandbox->installCore(kCompleteCore, "1.0");
  // A first repair leaves the hash caches of the bundle and of the core behind.
  Outcome const first = runBootstrap({"--repair"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(first.later, (std::vector<int>{0, 0})) << first.err;

  // Other bytes under the same size and modification time, which only reading can tell.
  std::string const library = sandbox->launcherFolder() + "/liblauncher.so";
  struct stat before {};
  ASSERT_EQ(::stat(library.c_str(), &before), 0);
  std::string damaged = bytesOf(library);
  // XOR with a value other than zero is certain to change the byte, and the length stays the same.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  writeFile(library, damaged);
  // utimensat() takes the access time first, then the modification time.
  timespec const times[2] = {before.st_atim, before.st_mtim};
  // Has to follow the write, which sets a new modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, library.c_str(), times, 0), 0);

  Outcome const outcome = runBootstrap({"--repair"});

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, (std::vector<int>{0, 0})) << outcome.err;
  EXPECT_TRUE(bytesOf(library) == bytesOf(kCompleteCore)) << "the repair trusted the hash cache";
  EXPECT_EQ(record()["exitCode"], Json::Value(0));
}

// The option must reach the updater and the new instance as well, otherwise one of them would
// write its log. Unlike --repair it is still in the arguments when the core runs.
TEST_F(BootstrapEndToEnd, LauncherUiLeavesNoLogFile) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));

  Outcome const outcome = runBootstrap({"--launcherui"});

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0") << "installed all the same";
  EXPECT_FALSE(exists(logFile()));
  EXPECT_FALSE(exists(updaterLogFile()));
  Json::Value const core = record();
  EXPECT_FALSE(core.isMember("loggerJoined")) << "the core is not handed a log";
  EXPECT_EQ(core["argv"][1].asString(), "--launcherui");
}

TEST_F(BootstrapEndToEnd, ANewerBootstrapReplacesTheBundleAndTheNewExecutableRuns) {
  // Here the bootstrap is due and the core is not. The updater exchanges the bundle that holds the
  // running program, and the relaunch at the same path then starts version 2002.
  serve(e2e::publishRelease(blobs, kNewBundle, "2002", "/releases/bootstrap-2002.json"),
        coreRelease(kCompleteCore, "1.0"));
  sandbox->installCore(kCompleteCore, "1.0");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
  EXPECT_EQ(snapshotFolder(sandbox->bundle()), snapshotFolder(kNewBundle)) << "the bundle is the new release";
  EXPECT_EQ(record()["version"].asString(), "2002") << "the relaunched executable is the new one";
  // The version of the installed bootstrap is kept in the launcher folder, beside the core's own
  // version file, and so outside the bundle being replaced.
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/bootstrap.version"), "2002");
  EXPECT_EQ(blobs.requestCount("/releases/core-1.0.json"), 0u) << "the core was current";
  std::string const updaterLog = readFile(updaterLogFile());
  EXPECT_TRUE(contains(updaterLog, "Updating bootstrap...")) << updaterLog;
  EXPECT_TRUE(contains(updaterLog, "The updated folder is in place at")) << "the bundle is swapped in whole";
  EXPECT_FALSE(exists(sandbox->bundle() + ".next")) << "the old bundle is gone";
  EXPECT_FALSE(contains(updaterLog, "Game launcher outdated!")) << "one kind of update per run";
  EXPECT_TRUE(contains(readFile(logFile()), "Running launcher bootstrap (version 2002)"));
  expectCleanLog(updaterLogFile());
}

// An updater killed while it prepared a bundle or a core beside the installed ones leaves their
// clones; the next start removes them before it reads anything and runs the installed core.
TEST_F(BootstrapEndToEnd, WhatAKilledUpdateLeftBesideTheFoldersIsRemovedAtTheNextStart) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  sandbox->installCore(kCompleteCore, "1.0");
  // Taken before the leftovers are made. Both versions are current, so no update runs that could
  // clear the leftovers or change these folders along the way.
  auto const core = snapshotFolder(sandbox->launcherFolder());
  auto const bundle = snapshotFolder(sandbox->bundle());
  // The .next folders lie beside the installed ones and hold a partial release, as an update cut
  // short would leave them.
  for (std::string const& clone : {sandbox->launcherFolder() + ".next", sandbox->bundle() + ".next"}) {
    std::filesystem::create_directories(clone + "/Contents");
    writeFile(clone + "/Contents/half", "half of a release");
  }

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.later.empty()) << "nothing was due";
  EXPECT_FALSE(exists(sandbox->launcherFolder() + ".next"));
  EXPECT_FALSE(exists(sandbox->bundle() + ".next"));
  EXPECT_EQ(snapshotFolder(sandbox->launcherFolder()), core);
  EXPECT_EQ(snapshotFolder(sandbox->bundle()), bundle);
  EXPECT_EQ(record()["exitCode"], Json::Value(0)) << "the installed core ran";
  EXPECT_TRUE(contains(readFile(logFile()), "Removed what an interrupted update left beside")) << readFile(logFile());
}

TEST_F(BootstrapEndToEnd, ANonWritableExecutableEndsWith255BeforeAnyNetworkActivity) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  // The folder that holds the main executable, whose write access the bootstrap checks.
  std::string const folder = sandbox->bundle() + "/Contents/MacOS";
  // For root the folder is first bound onto itself, as a remount can turn only an existing mount
  // read-only. The result is a read-only view of this one folder, which must be unmounted after
  // the run so that the sandbox can be removed.
  bool mounted = false;
  if (geteuid() == 0) {
    // Root may write any file whatever its mode; a read-only mount refuses root too. The mount
    // lives in a mount namespace of this test process alone.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      GTEST_SKIP() << "running as root and cannot make a read-only mount: " << std::strerror(errno);
    }
    mounted = true;
  } else {
    // Read and execute stay allowed, so the program still starts and can find out for itself that
    // it may not write its file.
    ASSERT_EQ(chmod(sandbox->bootstrap().c_str(), 0555), 0);
  }

  Outcome const outcome = runBootstrap();
  if (mounted) umount(folder.c_str());

  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(outcome.later.empty());
  EXPECT_TRUE(contains(outcome.err,
                       "Stonewick Launcher: Unable to start Stonewick, if you are running from a dmg, please drag to "
                       "Applications and try again.\n"))
      << outcome.err;
  EXPECT_TRUE(product.requests().empty()) << "no network activity";
  // The log shortens the folder to /.../, so the path of the installation does not appear in it.
  EXPECT_TRUE(contains(readFile(logFile()), "main executable is not writable: /.../launcher-bootstrap"));
  expectCleanLog(logFile());
}

TEST_F(BootstrapEndToEnd, AFailedUpdateEndsWith1AndLeavesTheVersionFile) {
  // Published first, so that the put below replaces the good library at its address. The manifest
  // still announces the hash and size of the real one.
  trovel::Release const release = coreRelease(kCompleteCore, "1.0");
  // The service sends something else than the file the manifest announces.
  blobs.put(testing_support::ReleaseBuilder::blobPath(bytesOf(kCompleteCore), "raw"), "not the library");
  serve(bootstrap2001, release);
  // The old core differs from the offered one in its bytes, which lets the test see that the
  // failed update did not touch it.
  sandbox->installCore(kExit42Core, "0.9");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(outcome.later.empty()) << "no new instance";
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
  EXPECT_TRUE(bytesOf(sandbox->launcherFolder() + "/liblauncher.so") == bytesOf(kExit42Core));
  EXPECT_TRUE(contains(outcome.err, "Stonewick Launcher: Unable to update the Stonewick Native Launcher."))
      << outcome.err;
  EXPECT_TRUE(contains(readFile(updaterLogFile()), "Some downloads failed, update will not proceed."));
  EXPECT_TRUE(contains(readFile(logFile()), "Updater failed for some reason... exiting with error."));
  EXPECT_FALSE(exists(sandbox->coreRecord())) << "no core ran";
}

TEST_F(BootstrapEndToEnd, ACoreOfAnotherInterfaceVersionIsRefusedAndTheVersionsInvalidated) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  // The version matches the offered one, so no update is due and the refusal has to come from
  // loading the library.
  sandbox->installCore(kAbi2Core, "1.0");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(outcome.later.empty());
  // Standard error names the library's full path, while the log must not contain the sandbox's
  // folder.
  std::string const library = realPath(sandbox->launcherFolder()) + "/liblauncher.so";
  EXPECT_TRUE(contains(outcome.err, "Couldn't load launcher core from " + library + ": LoadErrorABIMismatch\n\n\n" +
                                        std::string(71, '-') +
                                        "\nThere's a problem with the Launcher installation.  Please try "
                                        "uninstalling and re-installing the Stonewick Launcher."))
      << outcome.err;
  // A missing version file counts as not installed. Without this the version would still look
  // current and each start would load the same unusable library.
  EXPECT_FALSE(exists(sandbox->launcherFolder() + "/.version")) << "the next start installs the core again";
  EXPECT_FALSE(exists(sandbox->coreRecord()));
  std::string const log = readFile(logFile());
  EXPECT_TRUE(contains(log, "LoadErrorABIMismatch")) << log;
  EXPECT_FALSE(contains(log, sandbox->root())) << "the log shows the library's folder sanitized";
}

// The core's own exit code goes to the record and the log. The bootstrap's status says whether the
// core could be run, not what it returned.
TEST_F(BootstrapEndToEnd, ACoreReturning42StillEndsWith0) {
  serve(bootstrap2001, coreRelease(kExit42Core, "1.0"));
  sandbox->installCore(kExit42Core, "1.0");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(record()["exitCode"], Json::Value(42));
  EXPECT_TRUE(contains(readFile(logFile()), "Launcher ended with 42"));
  expectCleanLog(logFile());
}

TEST_F(BootstrapEndToEnd, CtrlCDuringAnUpdateCancelsItAndTheBootstrapEndsWith1) {
  // The updater's download of the release manifest waits until the test lets it go.
  serve(bootstrap2001, heldCoreRelease());

  pid_t const bootstrap = sandbox->start(sandbox->bootstrap(), {});
  // Must hold before the signal is sent: kill() with a negated number addresses a whole process
  // group, and 0 would mean the test's own.
  ASSERT_GT(bootstrap, 0);
  // The updater is now known to be in the middle of a download, the state in which the interrupt
  // has to arrive.
  waitForHeldRequest();
  // Ctrl-C on a terminal interrupts the whole foreground job: the bootstrap and its updater.
  // Without a terminal to ask on, the updater cancels at once and says so.
  ASSERT_EQ(kill(-bootstrap, SIGINT), 0);
  while (!contains(sandbox->errorsSoFar(), "Cancelling the update...\n")) usleep(10000);
  // The held request still waits: the updater ends without its answer.
  Outcome const outcome = sandbox->finish(bootstrap);
  releaseHeld();

  EXPECT_EQ(outcome.status, 1) << "the bootstrap outlived Ctrl-C and reports the failed update\n" << outcome.err;
  EXPECT_TRUE(outcome.later.empty()) << "no new instance";
  EXPECT_FALSE(exists(sandbox->launcherFolder() + "/.version"));
  // The interrupt came before the list of files was known, so neither the version file nor a
  // library may exist.
  EXPECT_FALSE(exists(sandbox->launcherFolder() + "/liblauncher.so"));
  std::string const updaterLog = readFile(updaterLogFile());
  EXPECT_TRUE(contains(updaterLog, "The user cancelled the update.")) << updaterLog;
  // The held download of the release manifest is aborted at once; the update stops after it.
  EXPECT_TRUE(contains(updaterLog, "NetQueue: Action aborted: ")) << updaterLog;
  EXPECT_TRUE(contains(updaterLog, "User requested to abort trovel update after manifest retrieval")) << updaterLog;
  EXPECT_TRUE(contains(readFile(logFile()), "Updater failed for some reason... exiting with error."));
}

// --- odd environments -----------------------------------------------------------------------

TEST_F(BootstrapEndToEnd, WithoutAnAbsoluteHomeTheDataGoesToTheHomeOfThePasswordDatabase) {
  // Once, the data went to the working directory, inside the bundle, and the next update of
  // the bundle deleted it.
  std::string const home = scratch / "database home";
  // The fields of a passwd line are name, password, user, group, comment, home and shell. The
  // comment is left empty, hence the two colons before the home folder.
  if (auto const why = replacePasswordDatabase("player:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) +
                                               "::" + home + ":/bin/sh\n")) {
    GTEST_SKIP() << *why;
  }
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  struct Case {
    // A HOME that is set but relative must be treated like one that is not set.
    char const* name;
    std::optional<std::string> home;
  } const cases[] = {{"no HOME", std::nullopt}, {"relative HOME", "home"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows use the same home folder. Removing it makes the second row a first installation
    // again, with one relaunch.
    std::filesystem::remove_all(home);
    sandbox = std::make_unique<Sandbox>(kOldBundle);
    sandbox->setEnvironment("HOME", c.home);
    // XDG_DATA_HOME comes before HOME in the search for the data folder, so it has to be unset for
    // the password database to be asked.
    sandbox->setEnvironment("XDG_DATA_HOME", std::nullopt);

    Outcome const outcome = runBootstrap();

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
    // The default place of user data below a home folder when XDG_DATA_HOME is not set.
    std::string const data = home + "/.local/share/stonewick";
    EXPECT_EQ(readFile(data + "/launcher/.version"), "1.0");
    EXPECT_TRUE(exists(data + "/launcher_log.txt"));
    EXPECT_EQ(snapshotFolder(sandbox->bundle()), snapshotFolder(kOldBundle)) << "nothing went into the bundle";
    EXPECT_EQ(record()["workDir"].asString(), realPath(data));
  }
}

TEST_F(BootstrapEndToEnd, WithNoAbsoluteDataFolderAtAllTheBootstrapSaysSoAndTouchesNothing) {
  // The lookup fails in two ways: the running user has no entry, or the entry is there but its
  // home folder is relative.
  struct Case {
    char const* name;
    std::string passwordDatabase;
  } const cases[] = {
      {"no entry for the user", "someone:x:54321:54321::/home/someone:/bin/sh\n"},
      {"a relative home folder",
       "player:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) + "::relative-home:/bin/sh\n"},
  };
  // One mount namespace per test process: the rows share it, each writing its own database.
  if (auto const why = replacePasswordDatabase(cases[0].passwordDatabase)) GTEST_SKIP() << *why;
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(scratch / "passwd", c.passwordDatabase);  // the bind mount shows the file's new text
    // A new sandbox per row, so that nothing a previous row may have written can affect the
    // comparison of the bundle.
    sandbox = std::make_unique<Sandbox>(kOldBundle);
    sandbox->setEnvironment("HOME", std::nullopt);
    sandbox->setEnvironment("XDG_DATA_HOME", std::nullopt);

    Outcome const outcome = runBootstrap();

    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_TRUE(outcome.later.empty());
    EXPECT_TRUE(contains(outcome.err, "Stonewick Launcher: Cannot start Stonewick: there is no folder for its data."))
        << outcome.err;
    EXPECT_EQ(snapshotFolder(sandbox->bundle()), snapshotFolder(kOldBundle)) << "nothing was written anywhere";
    // The service collects requests over all the rows, so an empty list also covers the rows
    // before this one.
    EXPECT_TRUE(product.requests().empty()) << "no update was even looked for";
  }
}

TEST_F(BootstrapEndToEnd, ADataWorkOrTemporaryFolderInsideTheBundleIsRefusedAndNothingIsTouched) {
  // Once, such folders were used, and the next update of the bundle deleted the player's
  // profiles, saves and the core kept there.
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  // The arguments are templates. {bundle} stands for the bundle's resolved path, which is known
  // only once the row's sandbox has been made.
  struct Case {
    char const* name;
    std::vector<std::string> arguments;
    std::optional<std::string> dataHome;  // XDG_DATA_HOME below the bundle's Contents; nullopt: the sandbox's
    bool updater;                         // run the updater instead of the bootstrap
  } const cases[] = {
      {"relative work folder (taken from Contents)", {"--workDir", "gamedata"}, std::nullopt, false},
      {"absolute work folder in the bundle", {"--workDir", "{bundle}/Contents/gamedata"}, std::nullopt, false},
      {"relative temporary folder", {"--tmpDir", "tmp"}, std::nullopt, false},
      {"data folder in the bundle", {}, "share", false},
      {"the updater, relative work folder", {"--workDir", "gamedata"}, std::nullopt, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox = std::make_unique<Sandbox>(kOldBundle);
    std::string const bundle = realPath(sandbox->bundle());
    // An absolute path this time: the refusal depends on where the folder lies and not on how it
    // was written.
    if (c.dataHome) sandbox->setEnvironment("XDG_DATA_HOME", bundle + "/Contents/" + *c.dataHome);
    std::vector<std::string> arguments;
    // Started on its own, the updater has to be given the paths that the bootstrap would pass to
    // it.
    if (c.updater) {
      arguments = {"--nativePath",        bundle,
                   "--nativeStartupPath", bundle + "/Contents",
                   "--nativeExecutable",  realPath(sandbox->bootstrap())};
    }
    for (std::string argument : c.arguments) {
      // "{bundle}" is 8 characters long, so "{bundle}/Contents/gamedata" keeps
      // "/Contents/gamedata" after the real path.
      if (argument.starts_with("{bundle}")) argument = bundle + argument.substr(8);
      arguments.push_back(argument);
    }

    Outcome const outcome = sandbox->run(c.updater ? sandbox->updater() : sandbox->bootstrap(), arguments);

    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_TRUE(outcome.later.empty());
    EXPECT_TRUE(contains(outcome.err, "Stonewick Launcher: Cannot start Stonewick in \"")) << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "\": the folder lies inside the application")) << outcome.err;
    EXPECT_EQ(snapshotFolder(sandbox->bundle()), snapshotFolder(kOldBundle)) << "nothing was written into it";
    EXPECT_TRUE(product.requests().empty()) << "no update was looked for";
  }
}

TEST_F(BootstrapEndToEnd, AnEmptyOrRelativeTmpdirCountsAsUnset) {
  // Once, the staging folder went below the working directory, inside the bundle, and the
  // update of the bundle deleted what it had staged.
  serve(e2e::publishRelease(blobs, kNewBundle, "2002", "/releases/bootstrap-2002.json"),
        coreRelease(kCompleteCore, "1.0"));
  for (std::string const tmpdir : {"", "tmp"}) {
    SCOPED_TRACE("TMPDIR=\"" + tmpdir + "\"");
    // Each row replaces the bundle with version 2002, so the next one needs a fresh copy of the
    // old bundle to have an update due again.
    sandbox = std::make_unique<Sandbox>(kOldBundle);
    sandbox->installCore(kCompleteCore, "1.0");
    sandbox->setEnvironment("TMPDIR", tmpdir);
    // An absolute folder in TMP shows where the search goes on after TMPDIR has been passed over.
    sandbox->setEnvironment("TMP", sandbox->temporary());

    Outcome const outcome = runBootstrap();

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
    EXPECT_EQ(snapshotFolder(sandbox->bundle()), snapshotFolder(kNewBundle)) << "the bundle is the new release";
    EXPECT_EQ(record()["version"].asString(), "2002");
    EXPECT_TRUE(exists(sandbox->temporary() + "/StonewickLauncher")) << "TMP was the next in line";
  }
}

// An update puts a new folder in the place of the old one, so anything else kept inside the target
// would go with it. The updater has to notice this before it downloads.
TEST_F(BootstrapEndToEnd, TheUpdaterRefusesAStagingFolderInsideItsTargetAndATargetHoldingTheData) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  std::string const work = scratch / "work";
  // `reason` is the end of the expected log line, after "Refusing to update /.../launcher". A row
  // without `dataHome` uses the sandbox's own data folder.
  struct Case {
    char const* name;
    std::vector<std::string> arguments;
    std::optional<std::string> dataHome;
    std::string reason;
  } const cases[] = {
      {"staging folder inside the launcher folder",
       {"--tmpDir", "{launcher}/tmp"},
       std::nullopt,
       ": the staging folder /.../TrovelStaging lies inside it."},
      {"data folder inside the launcher folder",
       {"--workDir", work},
       work + "/launcher/share",
       ": it holds the data folder /.../stonewick."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox = std::make_unique<Sandbox>(kOldBundle);
    std::filesystem::remove_all(work);
    // The second row works in a folder of its own, whose launcher folder is the target; its data
    // folder is then launcher/share/stonewick, inside that target.
    std::string const launcher = c.dataHome ? work + "/launcher" : sandbox->launcherFolder();
    std::filesystem::create_directories(launcher);
    // The core is put in place by hand because the target differs between the rows.
    std::filesystem::copy_file(kExit42Core, launcher + "/liblauncher.so");
    writeFile(launcher + "/.version", "0.9");
    if (c.dataHome) sandbox->setEnvironment("XDG_DATA_HOME", *c.dataHome);
    std::vector<std::string> arguments;
    for (std::string argument : c.arguments) {
      if (argument.starts_with("{launcher}")) argument = launcher + argument.substr(10);
      arguments.push_back(argument);
    }
    // The release server is shared by the rows, so the number of requests is compared before and
    // after the run.
    std::size_t const blobRequestsBefore = blobs.requests().size();

    Outcome const outcome = runBootstrap(arguments);

    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_TRUE(outcome.later.empty());
    EXPECT_EQ(blobs.requests().size(), blobRequestsBefore) << "nothing was downloaded";
    EXPECT_EQ(readFile(launcher + "/.version"), "0.9");
    EXPECT_TRUE(bytesOf(launcher + "/liblauncher.so") == bytesOf(kExit42Core));
    // The updater's log follows the data folder, which in the second row lies inside the target.
    std::string const logFolder = c.dataHome ? *c.dataHome + "/stonewick" : sandbox->dataFolder();
    EXPECT_TRUE(
        contains(readFile(logFolder + "/launcher_updater_log.txt"), "Refusing to update /.../launcher" + c.reason));
    EXPECT_TRUE(contains(outcome.err, "Stonewick Launcher: Unable to update the Stonewick Native Launcher."))
        << outcome.err;
  }
}

TEST_F(BootstrapEndToEnd, AStagingParentOfAnotherUserIsLeftAloneForAFolderOfThisUsersOwn) {
  // Once, the user who created the shared folder first was the only one who could update.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));
  std::string const shared = sandbox->temporary() + "/StonewickLauncher";
  // The folder exists before the first start, belongs to somebody else and is writable by its
  // owner alone, as if another user had updated first.
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0");
  // The user's number is appended to the shared name, so for root this is StonewickLauncher-0.
  std::string const own = shared + "-" + std::to_string(geteuid());
  struct stat st {};
  // lstat() does not follow links, so a link put under this name would not pass the folder check
  // below.
  ASSERT_EQ(lstat(own.c_str(), &st), 0) << "the per-user folder beside it was used";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u) << "the other user's folder is untouched";
  EXPECT_TRUE(snapshotFolder(shared).empty());
}

TEST_F(BootstrapEndToEnd, ALinkedLauncherFolderIsUpdatedThroughTheLink) {
  // Once, the link was deleted and replaced by a folder holding only the changed files.
  serve(bootstrap2001, coreWithNotes(kCompleteCore, "1.0"));
  std::string const real = scratch / "real launcher";
  std::filesystem::create_directories(real);
  std::filesystem::copy_file(kExit42Core, real + "/liblauncher.so");
  writeFile(real + "/notes.txt", "the same in every release");
  writeFile(real + "/.version", "0.9");
  // The link is created inside the data folder, which does not exist before the first start. The
  // launcher folder itself must not exist, or the link could not take its name.
  std::filesystem::create_directories(sandbox->dataFolder());
  ASSERT_EQ(symlink(real.c_str(), sandbox->launcherFolder().c_str()), 0);

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << outcome.err;
  EXPECT_TRUE(std::filesystem::is_symlink(sandbox->launcherFolder())) << "the link stays";
  // The clone is prepared beside the folder the link names, not beside the link, so this is the
  // place to look for leftovers.
  EXPECT_FALSE(exists(real + ".next")) << "the folder it names was swapped, and the old one removed";
  EXPECT_EQ(readFile(real + "/.version"), "1.0");
  EXPECT_TRUE(bytesOf(real + "/liblauncher.so") == bytesOf(kCompleteCore));
  EXPECT_EQ(readFile(real + "/notes.txt"), "the same in every release") << "the unchanged file is still there";
  // The blob of notes.txt was not requested, so the file in the new folder comes from the
  // installed one.
  EXPECT_EQ(blobs.requestCount(testing_support::ReleaseBuilder::blobPath("the same in every release", "raw")), 0u);
  EXPECT_EQ(record()["exitCode"], Json::Value(0)) << "the new core ran";
}

// --- a hostile or broken service ------------------------------------------------------------

// Two starts at once (a double click): one updater installs the core, the other waits for it,
// then finds the core current; both bootstraps end with the core run and the folder exact.
TEST_F(BootstrapEndToEnd, TwoStartsAtOnceBothRunTheCoreAfterOneUpdate) {
  // The first updater's release manifest waits until the second updater waits for the first.
  serve(bootstrap2001, heldCoreRelease());

  // `first` is the process started first by the test; which of the two updaters gets to go ahead
  // is left open. The checks below hold in either case.
  pid_t const first = sandbox->start(sandbox->bootstrap(), {});
  pid_t const second = sandbox->start(sandbox->bootstrap(), {});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  waitForHeldRequest();
  // Waits up to 2000 times 10 ms, about 20 seconds, for one updater to report that it is waiting
  // for the other.
  for (int i = 0; i < 2000 && !contains(sandbox->errorsSoFar(), "Waiting for another update to finish...\n"); ++i) {
    usleep(10000);
  }
  // Asked once more after the loop, as the message may have come during the last sleep, and before
  // the release, after which it would prove nothing. The result is checked later so that the
  // processes can end first.
  bool const waited = contains(sandbox->errorsSoFar(), "Waiting for another update to finish...\n");
  releaseHeld();
  Outcome const outcome = sandbox->finish(first);

  EXPECT_TRUE(waited) << "the second updater waited for the first\n" << outcome.err;
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The second bootstrap and the two new instances, each of which ran the core.
  EXPECT_EQ(outcome.later, (std::vector<int>{0, 0, 0})) << outcome.err;
  // Two bootstraps, two updaters and two new instances decided; the core was fetched once.
  EXPECT_EQ(product.manifestRequests(), 6u);
  // Both updaters were offered the held release, but the second found it installed by the time its
  // turn came.
  EXPECT_EQ(heldRequests, 1);
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0");
  EXPECT_TRUE(bytesOf(sandbox->launcherFolder() + "/liblauncher.so") == bytesOf(kCompleteCore));
  EXPECT_EQ(record()["exitCode"], Json::Value(0));
}

// A version name the version file cannot hold would never be current: it is not installed, and
// the installed core runs. Without the refusal every start would update and relaunch again.
TEST_F(BootstrapEndToEnd, AnOverlongVersionNameDoesNotLoop) {
  // The name has 200 bytes and the limit is 128. The release is published under "long" because its
  // version would not do as a file name.
  serve(bootstrap2001, coreRelease(kCompleteCore, std::string(200, '9'), "long"));
  // The service stops answering after 12 manifest requests, so a loop of updates and relaunches
  // would come to an end and fail the count below instead of running on.
  product.answerAtMost(12);
  sandbox->installCore(kCompleteCore, "0.9");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.later.empty()) << "no relaunch";
  EXPECT_EQ(product.manifestRequests(), 1u);
  EXPECT_EQ(blobs.requestCount("/releases/core-long.json"), 0u);
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
  EXPECT_EQ(record()["exitCode"], Json::Value(0));
  EXPECT_TRUE(contains(readFile(logFile()), "because its release's version name is longer than 128 bytes"));
}

// A service whose copies disagree: the bootstrap finds 1.0 due, its updater is offered the
// installed 0.9 and has nothing to do. The new instance finds the same update due again right
// after an update that succeeded, and starts the installed core instead of updating again.
TEST_F(BootstrapEndToEnd, TheSameUpdateDueRightAfterItSucceededStartsTheInstalledCore) {
  // The bootstrap's request gets 1.0, the updater's gets 0.9, which is what is installed, and the
  // new instance is offered 1.0 once more.
  serveInTurn({coreRelease(kCompleteCore, "1.0"), coreRelease(kCompleteCore, "0.9")});
  product.answerAtMost(12);
  sandbox->installCore(kExit42Core, "0.9");

  Outcome const outcome = runBootstrap();

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.later, std::vector<int>{0}) << "one new instance, which ran the core\n" << outcome.err;
  // The bootstrap, the updater and the new instance asked once each. A second update would add at
  // least two more requests.
  EXPECT_EQ(product.manifestRequests(), 3u);
  EXPECT_EQ(record()["exitCode"], Json::Value(42)) << "the installed core ran";
  EXPECT_EQ(record()["argv"].size(), 1u) << "the core does not see the relaunch's own option";
  EXPECT_TRUE(contains(readFile(logFile()), "The update that just succeeded is due again")) << readFile(logFile());
  expectCleanLog(logFile());
}

// A release with a name the file system refuses fails before anything is deleted, so the
// installed core still runs at the next start without the service.
TEST_F(BootstrapEndToEnd, ANameTooLongForTheFileSystemLeavesTheInstalledCoreRunnableOffline) {
  trovel::Release core = coreRelease(kCompleteCore, "1.0");
  // No file system here takes the name, so it goes into the manifest only.
  testing_support::ReleaseBuilder builder(blobs);
  // coreRelease() above made this folder, so the second release holds the same library plus the
  // one name that cannot be created.
  builder.addFolder(scratch / "core-1.0");
  // 300 bytes, where the usual Linux file systems take at most 255 in one name.
  builder.addFile(std::string(300, 'n'), "x");
  testing_support::PublishedManifest const published = builder.publish("/releases/core-1.0-long-name.json");
  // Hash, size and address describe one document and have to be exchanged together; the version
  // stays 1.0, so the update is still due.
  core.manifest.sha1 = published.sha1;
  core.manifest.size = published.text.size();
  core.manifest.url = published.url;
  serve(bootstrap2001, core);
  sandbox->installCore(kExit42Core, "0.9");

  Outcome const failed = runBootstrap();
  product.answerAtMost(0);  // offline from here on
  // Runs in the same sandbox, on whatever the failed update left there.
  Outcome const offline = runBootstrap();

  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_TRUE(failed.later.empty());
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
  EXPECT_EQ(offline.status, 0) << offline.err;
  // The failed run ended with 1 and started no new instance, so this record is the work of the
  // offline run.
  EXPECT_EQ(record()["exitCode"], Json::Value(42)) << "the installed core ran offline";
  EXPECT_TRUE(contains(readFile(logFile()), "Could not get manifest from trovel backend."));
}

// --- the updater started on its own -------------------------------------------------------

class UpdaterEndToEnd : public BootstrapEndToEnd {
 protected:
  // The arguments the bootstrap gives the updater, then `own`.
  std::vector<std::string> updaterArguments(std::vector<std::string> const& own) const {
    // The paths are resolved, and the test's own options follow them, so the updater can be run
    // without a bootstrap above it.
    std::string const bundle = realPath(sandbox->bundle());
    std::vector<std::string> arguments{"--nativePath",        bundle,
                                       "--nativeStartupPath", bundle + "/Contents",
                                       "--nativeExecutable",  realPath(sandbox->bootstrap())};
    arguments.insert(arguments.end(), own.begin(), own.end());
    return arguments;
  }
};

// A core is offered and none is installed, so an update would be due. With the option the updater
// must end well without installing it or showing a status line.
TEST_F(UpdaterEndToEnd, WithUpdatesSkippedNothingIsDueAndTheWindowStaysEmpty) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));

  Outcome const outcome = sandbox->run(sandbox->updater(), updaterArguments({"--skipUpdate"}));

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(contains(outcome.err, "Updating")) << outcome.err;
  EXPECT_FALSE(exists(sandbox->launcherFolder() + "/.version"));
  EXPECT_TRUE(blobs.requests().empty());
  EXPECT_FALSE(exists(logFile())) << "the updater writes only its own log";
  expectCleanLog(updaterLogFile());
}

// Shows the division of work: the updater installs and reports, while starting a new instance and
// loading the core are left to the bootstrap that is absent here.
TEST_F(UpdaterEndToEnd, InstallsTheCoreShowingItsProgressAsPlainLines) {
  serve(bootstrap2001, coreRelease(kCompleteCore, "1.0"));

  Outcome const outcome = sandbox->run(sandbox->updater(), updaterArguments({}));

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.later.empty()) << "the updater starts nothing";
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0");
  // Standard error is no terminal here: the window writes its status and detail lines.
  EXPECT_TRUE(contains(outcome.err, "Updating Stonewick Launcher...\n  Downloading manifest...\n")) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "  Cleaning up...\n")) << outcome.err;
  EXPECT_FALSE(exists(sandbox->coreRecord())) << "the updater never starts the core";
}

// A plain file stands where the work folder should be, so no folder can be made or entered there.
// The updater has to stop before it asks the service, which is why none is started.
TEST_F(UpdaterEndToEnd, AnUnusableWorkFolderEndsWith1) {
  std::string const notAFolder = scratch / "a-file";
  writeFile(notAFolder, "x");

  Outcome const outcome = sandbox->run(sandbox->updater(), updaterArguments({"--workDir", notAFolder}));

  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(contains(outcome.err, "Stonewick Launcher: Cannot start Stonewick in \"" + notAFolder + "\""))
      << outcome.err;
  EXPECT_TRUE(contains(readFile(updaterLogFile()), "Invalid start directory!"));
  EXPECT_TRUE(product.requests().empty());
}

}  // namespace
