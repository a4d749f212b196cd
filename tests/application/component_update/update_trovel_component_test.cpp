/*
 * Runs component updates end to end against a local blob server and real folders, then judges them
 * by the files left on disk, the calls made on the window and the log lines. The fixture packs one
 * source folder into releases, and its update helper installs them into a target folder by way of
 * a staging folder. A bootstrap test takes the same route with paths derived from Settings. The
 * tests at the end call writeVersionFile directly to pin down its result codes, error codes and
 * leftovers.
 */
#include "application/tasks/update_trovel_component.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/tasks/update_bootstrap.h"
#include "application/utils/settings.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "support/captured_log.h"
#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"

namespace {

using orvane::filesystem::path;
using testing_support::BlobServer;
using testing_support::readFile;
using testing_support::ReleaseBuilder;
using testing_support::snapshotFolder;
using testing_support::TempDir;
using testing_support::writeFile;

path unixy(std::string const& text) { return path::fromUnixyPath(text); }

// Names are sorted because readdir gives them in no fixed order. Hidden files are included, so a
// stray temporary file would show up. A folder that cannot be opened gives an empty list, the same
// as an empty one.
std::vector<std::string> entriesOf(std::string const& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string const name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A window that writes down every call; the engine calls it from the queue's thread too.
class RecordingWindow : public Window {
 public:
  // The cast cuts toward zero, so 41.9 is recorded as "progress 41" and -1.0 as "progress -1", a
  // prefix the install test looks for.
  void setProgress(double percent) override { add("progress " + std::to_string(static_cast<int>(percent))); }
  void setStatusText(std::string const& text) override { add("status " + text); }
  void setDetailText(std::string const& text) override { add("detail " + text); }
  void beginUpdate() override { add("begin"); }
  void setIndeterminate(bool on) override { add(on ? "indeterminate" : "determinate"); }
  void hide() override { add("hide"); }
  bool confirmCancel() override { return true; }

  // Returns a copy made under the lock, so a test can walk through it while add() may still run on
  // another thread.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex);
    return recorded;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(call));
  }
  mutable std::mutex mutex;
  std::vector<std::string> recorded;
};

class ComponentUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orvane::net::initialize());
    trovel::init();
    ASSERT_TRUE(server.start());
    queue = std::make_unique<orvane::net::NetQueue>("StonewickTest/1", [] { return true; });
    ASSERT_EQ(mkdir((dir / "source").c_str(), 0755), 0);
    writeFile(dir / "source/liblauncher.so", "core library bytes");
    writeFile(dir / "source/readme.txt", "read me");
  }

  // Each call packs the same source folder, so two releases differ in URL and version but not in
  // their files. versionFile stays empty until a test sets it.
  UpdateEntry publish(std::string const& version, std::string const& urlPath) {
    ReleaseBuilder release(server);
    release.addFolder(dir / "source");
    auto const published = release.publish(urlPath);
    return UpdateEntry{version, published.url, published.sha1, std::nullopt};
  }

  bool update(std::vector<UpdateEntry> const& entries, Window& window) {
    // googletest allows one stdout capture at a time, so nothing between the two capture calls may
    // return early. The captured text is thrown away.
    testing::internal::CaptureStdout();
    bool const ok = UpdateTrovelComponent(fs, *queue, entries, "Stonewick Launcher", unixy(dir / "target"),
                                          unixy(dir / "staging"), window);
    testing::internal::GetCapturedStdout();
    return ok;
  }

  // Members are destroyed in reverse order: the queue goes before the file system, the server and
  // the temporary folder that its requests may still be using. Keep queue below these three.
  TempDir dir;
  BlobServer server;
  orvane::filesystem::posix_filesystem const fs;  // outlives the requests that write through it
  std::unique_ptr<orvane::net::NetQueue> queue;
  testing_support::CapturedLog log;
};

TEST_F(ComponentUpdateTest, InstallsThenWritesEachVersionFileExactly) {
  ASSERT_EQ(mkdir((dir / "target").c_str(), 0755), 0);
  writeFile(dir / "target/.version", "old");
  UpdateEntry first = publish("2.0.1", "/first.json");
  first.versionFile = unixy(dir / "target/.version");
  UpdateEntry second = publish("7", "/second.json");
  second.versionFile = unixy(dir / "second.version");
  RecordingWindow window;

  ASSERT_TRUE(update({first, second}, window));

  EXPECT_EQ(readFile(dir / "target/.version"), "2.0.1");
  EXPECT_EQ(readFile(dir / "second.version"), "7");
  EXPECT_EQ(readFile(dir / "target/liblauncher.so"), "core library bytes");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"second.version", "source", "target"}))
      << "no temporary file is left, the staging folder is gone";
  EXPECT_EQ(entriesOf(dir / "target"), (std::vector<std::string>{".version", "liblauncher.so", "readme.txt"}));
  // One message names both entries, since they run as a single update. The log shortens folders to
  // their last part, which keeps the expected text independent of the temporary folder's name.
  EXPECT_TRUE(log.countMessage("Trovel update in folder /.../target will now run. (" + first.manifestUrl +
                               " to version 2.0.1) (" + second.manifestUrl + " to version 7)"));
  EXPECT_TRUE(log.countMessage("Trovel update succeeded, writing version file to: /.../.version !"));

  std::vector<std::string> const calls = window.calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"begin", "progress 0", "status Updating Stonewick Launcher...", "detail "}));
  // The engine's phases arrive as detail texts; a negative progress only switches modes.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "detail Downloading manifest..."), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "detail Cleaning up..."), calls.end());
  auto const indeterminate = std::find(calls.begin(), calls.end(), "indeterminate");
  ASSERT_NE(indeterminate, calls.end());
  for (auto const& call : calls) EXPECT_EQ(call.rfind("progress -", 0), std::string::npos) << call;
  // Starts at 4 because the opening "progress 0", at index 1, follows "begin" and not a mode
  // switch. Later values need "determinate" as the call right before them, so a call slipped in
  // between would fail the check too.
  for (std::size_t i = 4; i < calls.size(); ++i) {
    if (calls[i].rfind("progress ", 0) == 0) {
      EXPECT_EQ(calls[i - 1], "determinate") << "a determinate value follows determinate mode, at " << i;
    }
  }
}

// Version files are written after the install and in entry order: the first fails because its
// folder is missing, so the update returns false with the files in place and does not reach the
// second version file.
TEST_F(ComponentUpdateTest, AVersionFileThatCannotBeOpenedStopsTheWriting) {
  UpdateEntry first = publish("1", "/first.json");
  first.versionFile = unixy(dir / "missing-folder/.version");
  UpdateEntry second = publish("2", "/second.json");
  second.versionFile = unixy(dir / "second.version");
  RecordingWindow window;

  EXPECT_FALSE(update({first, second}, window));

  EXPECT_EQ(readFile(dir / "target/liblauncher.so"), "core library bytes") << "the files were installed";
  struct stat st {};
  EXPECT_NE(stat((dir / "second.version").c_str(), &st), 0) << "the second version file is not written";
  EXPECT_TRUE(log.countMessage("Error opening: /.../.version, Error message: No such file or directory"));
}

TEST_F(ComponentUpdateTest, AFailedUpdateLeavesTheVersionFileAsItWas) {
  ASSERT_EQ(mkdir((dir / "target").c_str(), 0755), 0);
  writeFile(dir / "target/.version", "1.0");
  UpdateEntry entry = publish("2.0", "/release.json");
  entry.manifestSha1 = std::string(40, '0');  // the manifest never passes its check
  entry.versionFile = unixy(dir / "target/.version");
  RecordingWindow window;

  EXPECT_FALSE(update({entry}, window));

  EXPECT_EQ(readFile(dir / "target/.version"), "1.0");
  // The old version file is alone in the folder, so nothing from the rejected release reached the
  // target.
  EXPECT_EQ(entriesOf(dir / "target"), std::vector<std::string>{".version"});
  EXPECT_EQ(log.count("] Trovel update succeeded"), 0u);
}

TEST_F(ComponentUpdateTest, ACancelledWindowStopsTheUpdateBeforeAnyRequest) {
  UpdateEntry entry = publish("2.0", "/release.json");
  entry.versionFile = unixy(dir / ".version");
  RecordingWindow window;
  window.onCancel();
  ASSERT_TRUE(window.isCancelled());

  EXPECT_FALSE(update({entry}, window));

  // publish() makes no request of its own, so an empty list shows that update() sent nothing.
  EXPECT_TRUE(server.requests().empty());
  struct stat st {};
  EXPECT_NE(stat((dir / ".version").c_str(), &st), 0);
}

TEST_F(ComponentUpdateTest, TheBootstrapUpdateTargetsTheBundleAndWritesItsVersionFile) {
  // The bundle's release: what lies below the bundle folder.
  ASSERT_EQ(mkdir((dir / "release").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "release/Contents").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "release/Contents/MacOS").c_str(), 0755), 0);
  writeFile(dir / "release/Contents/MacOS/launcher-bootstrap", "new bootstrap");
  ASSERT_EQ(chmod((dir / "release/Contents/MacOS/launcher-bootstrap").c_str(), 0755), 0);
  ReleaseBuilder release(server);
  release.addFolder(dir / "release");
  auto const published = release.publish("/bootstrap.json");

  // The bundle begins with an empty Contents folder. The startup path passed below is that folder,
  // yet the release is laid out from its parent, so the update has to go one level up for the
  // snapshots to match.
  ASSERT_EQ(mkdir((dir / "bundle").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "bundle/Contents").c_str(), 0755), 0);
  std::vector<std::string> args{"launcher-bootstrap", "--nativeStartupPath", dir / "bundle/Contents",
                                "--workDir",          dir / "work",          "--tmpDir",
                                dir / "tmp"};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  Settings settings(fs, args);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(settings.checkValidApplicationDirectory()) << settings.applicationDirectoryError;
  // Nothing in this test creates work/launcher by hand, and writeVersionFile fails with ENOENT
  // when the folder is missing, so the folder has to exist by the time the update writes there.
  UpdateEntry const entry{"1126", published.url, published.sha1, unixy(dir / "work/launcher/bootstrap.version")};
  RecordingWindow window;

  // The result is kept and asserted after the capture ends, since a fatal assertion in between
  // would leave stdout captured.
  testing::internal::CaptureStdout();
  bool const ok = UpdateBootstrap(fs, *queue, entry, window, settings);
  testing::internal::GetCapturedStdout();

  ASSERT_TRUE(ok);
  EXPECT_EQ(snapshotFolder(dir / "bundle"), snapshotFolder(dir / "release"));
  EXPECT_EQ(readFile(dir / "work/launcher/bootstrap.version"), "1126");
  std::vector<std::string> const calls = window.calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"begin", "progress 0", "status Updating launcher bootstrap...", "detail "}));
  struct stat st {};
  EXPECT_NE(stat((dir / "tmp/TrovelStaging").c_str(), &st), 0) << "staged below the temporary folder, then removed";
}

// --- the version file itself -------------------------------------------------------------

TEST(WriteVersionFile, ReplacesTheFileWithExactlyTheVersion) {
  TempDir dir;
  // The old text is longer than the new one, so writing over it without truncating would leave "9
  // much longer old version text" and fail.
  writeFile(dir / ".version", "a much longer old version text\n");
  orvane::filesystem::posix_filesystem const fs;
  std::error_code ec;
  EXPECT_EQ(writeVersionFile(fs, unixy(dir / ".version"), "9", ec), VersionFileResult::Written);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(readFile(dir / ".version"), "9");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{".version"});
}

// name does double duty: it picks the folder setup in the test body and becomes the test's name
// suffix, so it is limited to letters, digits and underscores. error is an errno value.
struct WriteFailureCase {
  char const* name;
  VersionFileResult result;
  int error;
};

class WriteVersionFileFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteVersionFileFailure, LeavesNoTemporaryFileBehind) {
  TempDir dir;
  std::string const name = GetParam().name;
  path file = unixy(dir / ".version");
  if (name == "missing_folder") file = unixy(dir / "gone/.version");
  // This case gets past opening and fails at closing with EISDIR, because a file cannot replace a
  // directory. The file inside shows that the directory in the way was not emptied.
  if (name == "directory_in_the_way") {
    ASSERT_EQ(mkdir((dir / ".version").c_str(), 0755), 0);
    writeFile(dir / ".version/inside", "kept");
  }
  orvane::filesystem::posix_filesystem const fs;
  std::error_code ec;
  EXPECT_EQ(writeVersionFile(fs, file, "9", ec), GetParam().result);
  // Equality of error codes covers the category as well as the number, so errno values have to be
  // reported in the generic category.
  EXPECT_EQ(ec, std::error_code(GetParam().error, std::generic_category())) << ec.message();
  std::vector<std::string> const expected =
      name == "missing_folder" ? std::vector<std::string>{} : std::vector<std::string>{".version"};
  EXPECT_EQ(entriesOf(dir.path()), expected);
  if (name == "directory_in_the_way") {
    EXPECT_EQ(readFile(dir / ".version/inside"), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteVersionFileFailure,
                         ::testing::Values(WriteFailureCase{"missing_folder", VersionFileResult::OpenFailed, ENOENT},
                                           WriteFailureCase{"directory_in_the_way", VersionFileResult::CloseFailed,
                                                            EISDIR}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
