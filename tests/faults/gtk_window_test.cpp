// The updater's GTK window on a virtual display (Xvfb), driven with xdotool as a player would:
// it appears with its title, its bar moves, Cancel asks whether to cancel; "no" lets the update
// finish, "yes" ends it within about a second with status 1 and the installed folder untouched.
// A screenshot of the window at about half of the download is kept in the build folder
// (test-artifacts/) and its path printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fault_environment.h"
#include "platform/network.h"
#include "support/virtual_display.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The folder kept after the run for the screenshots.
std::string artifactFolder() {
  char const* build = std::getenv("STONEWICK_TEST_BINARY_DIR");
  std::string const folder = std::string(build != nullptr ? build : ".") + "/test-artifacts";
  std::filesystem::create_directories(folder);
  return folder;
}

class GtkWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!orvane::platform::hasNetworkAccess())
      GTEST_SKIP() << "the updater does not connect without a network interface";
    if (auto const why = display.start()) GTEST_SKIP() << *why;
    sandbox.extraEnvironment = {"DISPLAY=" + display.name()};
    ASSERT_TRUE(service.start());
    addFile(installed, "liblauncher.so", randomBytes(20000, 61), true);
    Sandbox::install(installed, "1", sandbox.launcherFolder());
  }

  // Publishes release "2" with a file of `size` bytes, served at about `bytesPerSecond`.
  std::string publish(std::size_t size, std::size_t bytesPerSecond) {
    addFile(published, "liblauncher.so", randomBytes(30000, 62), true);
    addFile(published, "data/large.bin", randomBytes(size, 63));
    std::string const url = publishProduct(
        service, releaseOf(serveManifest(service, describeRelease(service, published, false), "/2.json"), "2"));
    service.pace(32 * 1024, std::chrono::microseconds(32 * 1024 * 1000000LL / static_cast<long long>(bytesPerSecond)));
    return url;
  }

  std::string stagedLarge() const {
    return sandbox.staging() + "/" + testing_support::sha1Hex(published.at("data/large.bin").contents);
  }
  // While it arrives the blob is staged as "<sha1>.part", then under its SHA-1.
  std::uintmax_t stagedBytes() const {
    for (std::string const& name : {stagedLarge() + ".part", stagedLarge()}) {
      std::error_code ec;
      std::uintmax_t const size = std::filesystem::file_size(name, ec);
      if (!ec) return size;
    }
    return 0;
  }
  // Lets the updater run until the large file has `bytes` staged; false when it did not get there.
  bool waitForStaged(RunningUpdater& updater, std::uintmax_t bytes) const {
    for (int i = 0; i < 600; ++i) {
      if (stagedBytes() >= bytes) return true;
      updater.pause(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The id of the window named exactly `name`, waiting up to 20 s for it to be shown.
  std::string waitForWindow(RunningUpdater& updater, std::string const& name) const {
    std::string pattern = "^";
    for (char const c : name) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    pattern += "$";
    for (int i = 0; i < 400; ++i) {
      auto const found = display.run("xdotool", {"search", "--onlyvisible", "--name", pattern});
      if (found.status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
      updater.pause(std::chrono::milliseconds(50));
    }
    return {};
  }

  Geometry geometryOf(std::string const& window) const {
    std::map<std::string, int> values;
    std::string const shell = display.run("xdotool", {"getwindowgeometry", "--shell", window}).out;
    for (std::size_t at = 0; at < shell.size();) {
      std::size_t const end = shell.find('\n', at);
      std::string const line = shell.substr(at, end - at);
      if (auto const equals = line.find('='); equals != std::string::npos) {
        values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }

  // Clicks the point (x, y) of `window`.
  void click(std::string const& window, int x, int y) const {
    EXPECT_EQ(display.run("xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)}).status,
              0);
    EXPECT_EQ(display.run("xdotool", {"click", "1"}).status, 0);
  }
  // The Cancel button sits in the bottom right corner, inside the window's 18-pixel border.
  void clickCancel(std::string const& window) const {
    Geometry const g = geometryOf(window);
    click(window, g.width - 18 - 30, g.height - 18 - 14);
  }
  // Answers the question with its keyboard, as a player would: Alt+Y for Yes, Return for the
  // default, No.
  void answer(std::string const& question, bool yes) const {
    EXPECT_EQ(display.run("xdotool", {"windowfocus", "--sync", question}).status, 0);
    EXPECT_EQ(display.run("xdotool", {"key", yes ? "alt+y" : "Return"}).status, 0);
  }

  // The mean brightness of the window's part of a screenshot, as text; "" when it cannot be told.
  std::string meanOf(std::string const& screenshot, Geometry const& g) const {
    std::string const crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
                             "+" + std::to_string(g.y);
    return display
        .run("convert",
             {screenshot, "-crop", crop, "+repage", "-format", "%[fx:mean] %[fx:standard_deviation]", "info:"})
        .out;
  }

  // What the updater wrote, once it has ended.
  static std::string ended(RunningUpdater& updater) {
    Outcome const outcome = updater.finish();
    return "status " + std::to_string(outcome.status) + "\nstandard error:\n" + outcome.err + "\nlog:\n" + outcome.log;
  }

  testing_support::VirtualDisplay display;
  Sandbox sandbox;
  FaultyService service;
  Tree installed;
  Tree published;
};

TEST_F(GtkWindow, ShowsTheProgressAndNoToTheCancelQuestionLetsTheUpdateFinish) {
  constexpr std::size_t kSize = std::size_t{8} << 20;
  std::string const productUrl = publish(kSize, 2'500'000);
  auto updater = sandbox.start(productUrl);
  ASSERT_TRUE(updater);

  std::string const window = waitForWindow(*updater, "Stonewick Launcher");
  ASSERT_FALSE(window.empty()) << "no window titled \"Stonewick Launcher\"\n" << ended(*updater);
  Geometry const g = geometryOf(window);
  EXPECT_GE(g.width, 400);
  EXPECT_GE(g.height, 100);

  ASSERT_TRUE(waitForStaged(*updater, kSize / 4));
  std::string const early = artifactFolder() + "/gtk-window-25.png";
  ASSERT_EQ(display.run("import", {"-window", "root", early}).status, 0);
  ASSERT_TRUE(waitForStaged(*updater, kSize / 2));
  std::string const half = artifactFolder() + "/gtk-window-50.png";
  ASSERT_EQ(display.run("import", {"-window", "root", half}).status, 0);
  std::printf("screenshot of the updater's window at about 50%%: %s\n", half.c_str());

  ASSERT_GT(std::filesystem::file_size(half), 0u);
  std::string const size = display.run("identify", {"-format", "%w %h", half}).out;
  EXPECT_EQ(size, "1024 768");
  std::string const halfMean = meanOf(half, g);
  std::string const earlyMean = meanOf(early, g);
  ASSERT_FALSE(halfMean.empty());
  EXPECT_NE(halfMean.substr(halfMean.find(' ') + 1), "0") << "the window's area is one flat colour";
  EXPECT_NE(halfMean, earlyMean) << "the bar did not move between 25% and 50%";

  clickCancel(window);
  std::string const question = waitForWindow(*updater, "Cancel the update?");
  ASSERT_FALSE(question.empty()) << "Cancel asked nothing";
  std::string const asked = artifactFolder() + "/gtk-cancel-question.png";
  EXPECT_EQ(display.run("import", {"-window", "root", asked}).status, 0);
  answer(question, false);

  Outcome const outcome = updater->finish();
  std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;
  EXPECT_EQ(outcome.status, 0) << context;
  EXPECT_EQ(contentsOf(sandbox.launcherFolder() + "/.version"), "2") << context;
  EXPECT_EQ(outcome.log.find("The user cancelled the update."), std::string::npos) << context;
}

TEST_F(GtkWindow, YesToTheCancelQuestionEndsTheUpdateWithinASecond) {
  constexpr std::size_t kSize = std::size_t{40} << 20;
  std::string const productUrl = publish(kSize, 1'300'000);
  auto const before = snapshotFolder(sandbox.launcherFolder());
  auto updater = sandbox.start(productUrl);
  ASSERT_TRUE(updater);

  std::string const window = waitForWindow(*updater, "Stonewick Launcher");
  ASSERT_FALSE(window.empty()) << "no window titled \"Stonewick Launcher\"\n" << ended(*updater);
  ASSERT_TRUE(waitForStaged(*updater, std::uintmax_t{1} << 20));
  clickCancel(window);
  std::string const question = waitForWindow(*updater, "Cancel the update?");
  ASSERT_FALSE(question.empty()) << "Cancel asked nothing";

  auto const confirmed = std::chrono::steady_clock::now();
  answer(question, true);
  Outcome const outcome = updater->finish();
  auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - confirmed).count();
  std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;

  std::printf("the updater ended %.3f s after the cancel was confirmed\n", took);
  EXPECT_LT(took, 1.5) << context;
  EXPECT_EQ(outcome.status, 1) << context;
  EXPECT_NE(outcome.log.find("The user cancelled the update."), std::string::npos) << context;
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), before);
  EXPECT_FALSE(std::filesystem::exists(sandbox.staging())) << "nothing staged is kept";
}

}  // namespace
}  // namespace faults
