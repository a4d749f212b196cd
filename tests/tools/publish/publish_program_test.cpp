// The stonewick-publish program as a child process: its commands, exit statuses and output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "tools/publish/publish_fixture.h"
#include "tools/publish/publisher.h"
#include "tools/publish/run_program.h"
#include "trovel/manifests.h"

namespace publish_test {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Runs the built program on the fixture's folders. releaseArgs() passes no manifest address, so
// these tests look for the product manifest at the path derived from
// build_settings::kUpdateManifestUrl; the fixture's kManifestPath and manifestFile() do not apply
// here.
class PublishProgram : public PublishTest {
 public:
  std::vector<std::string> releaseArgs(std::string const& version) const {
    return {STONEWICK_PUBLISH, "release",       "--service", service, "--base-url", kBaseUrl,
            "--component",     "launcher-core", "--version", version, "--from",     source};
  }
};

TEST_F(PublishProgram, ReleasesAtTheBuildsManifestPathAndVerifies) {
  ProgramResult const published = runProgram(releaseArgs("1"));
  ASSERT_EQ(published.exitCode, 0) << published.err;
  // Deriving the path from the build's address keeps the test independent of which address that
  // is. The ASSERT below has to come before the path is dereferenced.
  std::optional<std::string> const path = publish::productManifestPath(build_settings::kUpdateManifestUrl, "");
  ASSERT_TRUE(path);
  EXPECT_NE(published.out.find("published launcher-core 1 in " + *path), std::string::npos) << published.out;
  EXPECT_TRUE(std::filesystem::exists(service + "/" + *path));

  ProgramResult const verified = runProgram({STONEWICK_PUBLISH, "verify", "--service", service});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  EXPECT_NE(verified.out.find("1 product manifests, 1 releases, "), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("all good"), std::string::npos) << verified.out;

  // Not on a terminal: one line per step, no redrawn bar.
  EXPECT_NE(published.err.find("hashing 6 files"), std::string::npos) << published.err;
  // A redrawn bar goes back to the start of its line with a carriage return, so piped output must
  // not contain one.
  EXPECT_EQ(published.err.find('\r'), std::string::npos);
}

TEST_F(PublishProgram, VerifyListsTheDamageAndFails) {
  ASSERT_EQ(runProgram(releaseArgs("1")).exitCode, 0);
  std::string const manifest = service + "/" + *publish::productManifestPath(build_settings::kUpdateManifestUrl, "");
  std::string text = readFile(manifest);
  // find() gives the position of the opening quote and +1 that of the digit. One character is
  // replaced, so the length stays the same while the SHA-1 no longer matches the record written
  // beside the manifest.
  text[text.find("\"1\"") + 1] = '2';  // the version name: still a valid product manifest
  writeFile(manifest, text);
  ProgramResult const verified = runProgram({STONEWICK_PUBLISH, "verify", "--service", service});
  EXPECT_EQ(verified.exitCode, 1);
  EXPECT_NE(verified.out.find("linux.json: its SHA-1 is "), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("1 problem\n"), std::string::npos) << verified.out;
}

TEST_F(PublishProgram, RolloutChangesTheAvailability) {
  ASSERT_EQ(runProgram(releaseArgs("1")).exitCode, 0);
  // The version is written as --version=1 and the other options as two arguments, so both
  // spellings are exercised.
  ProgramResult const rolled = runProgram({STONEWICK_PUBLISH, "rollout", "--service", service, "--component",
                                           "launcher-core", "--version=1", "--progress", "25", "--group", "3"});
  // With group 3 and progress 25, experiment value 0 gives 3 XOR 0 = 3, which is below 25 and gets
  // the release; value 30 gives 3 XOR 30 = 29 and does not.
  ASSERT_EQ(rolled.exitCode, 0) << rolled.err;
  // The only release: snapshots take it, and stable versions take the oldest when none is at 100%.
  EXPECT_EQ(rolled.out,
            "launcher-core 1 is offered to 25% of the players with an experiment value (group 3)\n"
            "  players with a \"clientToken\" or \"deviceId\" and no \"updateStrategy\": those whose "
            "(3 XOR experiment value) % 100 is below 25\n"
            "  players on \"stable_versions\": all of them (no release is at 100%, so they take the oldest)\n"
            "  players on \"snapshots\": all of them\n");
  std::string const manifest = service + "/" + *publish::productManifestPath(build_settings::kUpdateManifestUrl, "");
  std::optional<trovel::ProductManifest> const product =
      trovel::product::fromTrovelManifestContents(readFile(manifest));
  // Reading the manifest back shows that the change was stored as well as printed.
  ASSERT_TRUE(product);
  EXPECT_EQ(product->at("launcher-core").at(0).availability.progress, 25);
  EXPECT_EQ(product->at("launcher-core").at(0).availability.group, 3u);
}

TEST_F(PublishProgram, AFailedPublishSaysWhyAndExitsWithOne) {
  ASSERT_EQ(runProgram(releaseArgs("1")).exitCode, 0);
  // The link is added after release 1 went through, so it is what makes release 2 fail.
  std::filesystem::create_symlink("/etc/passwd", source + "/passwd");
  ProgramResult const refused = runProgram(releaseArgs("2"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("the link passwd -> /etc/passwd is absolute"), std::string::npos) << refused.err;
  // The reason goes to the error output alone; nothing on standard output may suggest a release.
  EXPECT_EQ(refused.out, "");
}

// Each row holds the arguments after the program name and a part of the message expected on the
// error output. Status 2 stands for a refused command line, while status 1 stands for a command
// that ran and failed, as in the tests above.
TEST_F(PublishProgram, AWrongCommandLineExitsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    char const* message;
  } const cases[] = {
      {{}, "usage:"},
      {{"publish"}, "unknown command \"publish\""},
      {{"release", "--service", "x"}, "release needs --base-url"},
      {{"verify"}, "verify needs --service"},
      {{"verify", "--service"}, "--service needs a value"},
      {{"verify", "--service", "a", "--service", "b"}, "--service is given twice"},
      {{"verify", "--service", "a", "--from", "b"}, "verify takes no option --from"},
      {{"verify", "service"}, "unexpected argument \"service\""},
      {{"rollout", "--service", "s", "--component", "c", "--version", "1", "--progress", "150"},
       "--progress must be a whole number from 0 to 100, not \"150\""},
      {{"rollout", "--service", "s", "--component", "c", "--version", "1", "--progress", "5x"}, "not \"5x\""},
      {{"release", "--service", "s", "--base-url", "http://h/", "--component", "c", "--version", "1", "--from", "f",
        "--lzma", "maybe"},
       "--lzma is auto, always or never"},
      {{"release", "--service", "s", "--base-url", "http://h/", "--component", "c", "--version", "1", "--from", "f",
        "--group", "-1"},
       "--group must be a whole number"},
  };
  for (Case const& row : cases) {
    std::vector<std::string> args = {STONEWICK_PUBLISH};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProgramResult const result = runProgram(args);
    // The arguments are printed with a failure, since the rows have no names to tell them apart.
    std::string const shown = ::testing::PrintToString(row.args);
    EXPECT_EQ(result.exitCode, 2) << shown;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << shown << "\n" << result.err;
  }
  // Several rows name the relative folder "s", so a program that acted before it had checked all
  // its options could leave that folder behind.
  EXPECT_FALSE(std::filesystem::exists("s")) << "nothing is created for a refused command line";
}

// The bar and the closing line are both looked for in `out` here, while the piped run above has
// its progress in `err`.
TEST_F(PublishProgram, OnATerminalTheProgressIsABar) {
  ProgramResult const published = runOnTerminal(releaseArgs("1"));
  ASSERT_EQ(published.exitCode, 0) << published.out;
  // The carriage return goes to the start of the line and ESC [K erases to its end, so a shorter
  // line leaves no remains of a longer one.
  EXPECT_NE(published.out.find("\r\033[Khashing ["), std::string::npos) << published.out;
  // The sample has six regular files, the empty one included; its two links are not counted.
  EXPECT_NE(published.out.find("] 100%  6/6 files"), std::string::npos) << published.out;
  EXPECT_NE(published.out.find("published launcher-core 1"), std::string::npos) << published.out;
}

}  // namespace
}  // namespace publish_test
