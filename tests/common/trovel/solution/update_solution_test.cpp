#include "trovel/update_solution.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "fixtures/trovel/packed_records.h"
#include "fixtures/trovel/reference_sha1.h"
#include "reflection/reflection.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"
#include "trovel/packed_solution.h"
#include "trovel/release.h"

namespace trovel {
namespace {

using orvane::filesystem::path;
using trovel_testing::referenceSha1;

path pathOf(std::string const& text) { return path::fromUnixyPath(text); }

// Releases written compactly for tables. Each item is one of
//   "dir a/b"                          a directory
//   "file a/b <sha1> <size> [x]"       a file, x for executable
//   "link a/b <target>"                a link
//   "source <sha1> raw|lzma|zip <size> [kind N]"  a download of that content (target releases)
// The folder itself is always present. Short SHA-1 names are fine: nothing here checks them.
release releaseOf(std::vector<std::string> const& items, bool valid = true) {
  release result;
  result.valid = valid;
  result.directories.insert(path());
  for (std::string const& item : items) {
    std::istringstream in(item);
    std::string what, name;
    in >> what >> name;
    if (what == "dir") {
      result.directories.insert(pathOf(name));
    } else if (what == "file") {
      file_entry file;
      std::string flag;
      in >> file.sha1 >> file.size >> flag;
      file.executable = flag == "x";
      result.files[pathOf(name)] = file;
    } else if (what == "link") {
      std::string target;
      in >> target;
      result.symlinks[pathOf(name)] = pathOf(target);
    } else if (what == "source") {
      std::string compression, kindWord;
      std::uint64_t size = 0;
      in >> compression >> size >> kindWord;
      source_entry source(compression == "raw"    ? CompressionType::Raw
                          : compression == "lzma" ? CompressionType::Lzma
                                                  : CompressionType::Unknown,
                          name + "-" + compression, size, "https://example.invalid/" + name + "." + compression, name);
      if (kindWord == "kind") in >> source.kind;
      result.sources[name].insert(source);
    } else {
      ADD_FAILURE() << "unknown release item " << item;
    }
  }
  return result;
}

// "Kind source -> destination [sha1] [x] size"; empty paths are left out.
std::string describe(update_operation const& operation) {
  std::string text = reflection::toString(operation.type);
  // For a link the source is the link itself and the destination is what it points to, so "Mklink
  // l -> v2/lib" creates l. For a copy the source is the staged download.
  if (!operation.source.empty()) text += " " + operation.source.toUnixyPath() + " ->";
  text += " " + operation.destination.toUnixyPath();
  if (!operation.sha1.empty()) text += " " + operation.sha1;
  if (isExecutable(operation.permissions)) text += " x";
  // The size ends every line. File steps show the file's size, while the tables expect 4096 for
  // folders, links and permission changes.
  return text + " " + std::to_string(operation.size);
}

// "Compression url size -> destination (sha1 / download sha1)"
std::string describe(download_operation const& download) {
  // The size is that of the download, not of the finished file. The two hashes in brackets are
  // that of the content and that of the downloaded blob.
  return reflection::toString(download.compression) + " " + download.url + " " + std::to_string(download.size) +
         " -> " + download.destination.toUnixyPath() + " (" + download.sha1 + " / " + download.download_sha1 + ")";
}

// Both describe overloads must stay above this template. Ordinary lookup sees only what was
// declared earlier, and argument-dependent lookup does not search the unnamed namespace for types
// declared outside it.
template <class T>
std::vector<std::string> describeAll(std::vector<T> const& items) {
  std::vector<std::string> lines;
  for (T const& item : items) lines.push_back(describe(item));
  return lines;
}

// Serves only as a prefix for the expected paths; computeUpdateSolution is given no file system to
// touch it with.
constexpr char kStaging[] = "/tmp/staging";

struct SolutionCase {
  char const* name;
  // Needs no source items, because only the target's content is ever downloaded. A file that is
  // the same in both releases produces no step.
  std::vector<std::string> current;
  // Where a content has several sources, the smallest one counts: for s1 the lzma blob of 40 beats
  // the raw one of 100, while for s2 raw at 30 beats lzma at 50. A source with kind 1 is passed
  // over even when it is smaller, 2 against 9.
  std::vector<std::string> target;
  // Folder removals run from deep to shallow and creations from shallow to deep, with equal depths
  // in name order. So a/b/c goes before a/b and a/y, and those before a, because a folder can be
  // removed only once it is empty and created only once its parent exists.
  std::vector<std::string> operations;  // in execution order
  // Listed in the order the files need them, not by hash: big, odd and small need s1, s3 and s2.
  // Files with the same content share one entry.
  std::vector<std::string> downloads;
};

// Shows the row's name in failure messages, where googletest would otherwise print the raw bytes
// of the struct.
void PrintTo(SolutionCase const& row, std::ostream* out) { *out << row.name; }

class UpdateSolutionTest : public testing::TestWithParam<SolutionCase> {};

// Compares complete lists, so a missing, extra or misplaced step fails the row. The reason for the
// order shows when a path changes its type: if a file becomes a folder, the old file must be gone
// before Mkdir, and the new folder must exist before a file is copied into it.
TEST_P(UpdateSolutionTest, GivesTheOperationsInGroupOrderAndOneDownloadPerContent) {
  SolutionCase const& row = GetParam();
  update_solution const solution =
      computeUpdateSolution(pathOf(kStaging), releaseOf(row.current), releaseOf(row.target));
  EXPECT_TRUE(solution.valid);
  EXPECT_EQ(describeAll(solution.operations), row.operations);
  EXPECT_EQ(describeAll(solution.downloads), row.downloads);
}

// Read back from the compact store, as an update reads it: the same records in the same order.
TEST_P(UpdateSolutionTest, HandsTheSameRecordsToASink) {
  SolutionCase const& row = GetParam();
  release const target = releaseOf(row.target);
  packed_solution packed(pathOf(kStaging));
  ASSERT_TRUE(computeUpdateSolution(pathOf(kStaging), releaseOf(row.current), target, packed));
  EXPECT_EQ(describeAll(trovel_testing::operationsOf(packed)), row.operations);
  EXPECT_EQ(describeAll(trovel_testing::downloadsOf(packed)), row.downloads);
  EXPECT_EQ(packed.operationCount(), row.operations.size());
  EXPECT_EQ(packed.downloadCount(), row.downloads.size());

  // Handing over the target, which is emptied on the way, changes nothing either.
  packed_solution fromConsumed(pathOf(kStaging));
  release consumed = releaseOf(row.target);
  ASSERT_TRUE(computeUpdateSolution(pathOf(kStaging), releaseOf(row.current), std::move(consumed), fromConsumed));
  EXPECT_EQ(trovel_testing::operationsOf(fromConsumed), trovel_testing::operationsOf(packed));
  EXPECT_EQ(trovel_testing::downloadsOf(fromConsumed), trovel_testing::downloadsOf(packed));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UpdateSolutionTest,
    testing::Values(
        SolutionCase{"IdenticalReleases",
                     {"dir a", "file a/f s1 10", "link l a/f"},
                     {"dir a", "file a/f s1 10", "link l a/f", "source s1 raw 10"},
                     {},
                     {}},
        SolutionCase{"ChangedContentIsDeletedThenWrittenAfterTheFolderSteps",
                     {"file f s1 10", "dir old"},
                     {"file f s2 12", "dir new", "source s2 raw 12"},
                     {"DeleteFile f 10", "Rmdir old 4096", "Mkdir new 4096", "CopyFile /tmp/staging/s2 -> f s2 12"},
                     {"Raw https://example.invalid/s2.raw 12 -> /tmp/staging/s2 (s2 / s2-raw)"}},
        SolutionCase{"PermissionOnlyChange",
                     {"file a s1 10", "file b s2 5 x"},
                     {"file a s1 10 x", "file b s2 5", "source s1 raw 10", "source s2 raw 5"},
                     {"SetPermissions a x 4096", "SetPermissions b 4096"},
                     {}},
        SolutionCase{"SharedContentIsDownloadedOnce",
                     {},
                     {"dir d", "file d/one s1 7 x", "file d/two s1 7", "file three s1 7", "source s1 lzma 3"},
                     {"Mkdir d 4096", "Decompress /tmp/staging/s1 -> d/one s1 x 7",
                      "Decompress /tmp/staging/s1 -> d/two s1 7", "Decompress /tmp/staging/s1 -> three s1 7"},
                     {"Lzma https://example.invalid/s1.lzma 3 -> /tmp/staging/s1 (s1 / s1-lzma)"}},
        SolutionCase{"ContentAlreadyInstalledElsewhereIsDownloadedAgain",
                     {"file a s1 7"},
                     {"file a s1 7", "file b s1 7", "source s1 raw 7"},
                     {"CopyFile /tmp/staging/s1 -> b s1 7"},
                     {"Raw https://example.invalid/s1.raw 7 -> /tmp/staging/s1 (s1 / s1-raw)"}},
        SolutionCase{"FileTurnedIntoADirectory",
                     {"file a s1 10"},
                     {"dir a", "file a/b s2 3", "source s2 raw 3"},
                     {"DeleteFile a 10", "Mkdir a 4096", "CopyFile /tmp/staging/s2 -> a/b s2 3"},
                     {"Raw https://example.invalid/s2.raw 3 -> /tmp/staging/s2 (s2 / s2-raw)"}},
        SolutionCase{"DirectoryTurnedIntoAFile",
                     {"dir a", "file a/b s2 3"},
                     {"file a s1 10", "source s1 raw 10"},
                     {"DeleteFile a/b 3", "Rmdir a 4096", "CopyFile /tmp/staging/s1 -> a s1 10"},
                     {"Raw https://example.invalid/s1.raw 10 -> /tmp/staging/s1 (s1 / s1-raw)"}},
        SolutionCase{"TreesAreRemovedDeepestFirstAndCreatedShallowestFirst",
                     {"dir a", "dir a/b", "dir a/b/c", "dir z", "dir a/y"},
                     {"dir m/n/o", "dir m/n", "dir m", "dir b", "dir m/a"},
                     {"Rmdir a/b/c 4096", "Rmdir a/b 4096", "Rmdir a/y 4096", "Rmdir a 4096", "Rmdir z 4096",
                      "Mkdir b 4096", "Mkdir m 4096", "Mkdir m/a 4096", "Mkdir m/n 4096", "Mkdir m/n/o 4096"},
                     {}},
        SolutionCase{"ChangedLinkIsDeletedAndMadeAgain",
                     {"link l v1/lib", "link same x", "link gone y"},
                     {"link l v2/lib", "link same x", "link new z"},
                     {"DeleteFile gone 4096", "DeleteFile l 4096", "Mklink l -> v2/lib 4096", "Mklink new -> z 4096"},
                     {}},
        SolutionCase{"LinkReplacedByFile",
                     {"link a b"},
                     {"file a s1 2", "source s1 raw 2"},
                     {"DeleteFile a 4096", "CopyFile /tmp/staging/s1 -> a s1 2"},
                     {"Raw https://example.invalid/s1.raw 2 -> /tmp/staging/s1 (s1 / s1-raw)"}},
        SolutionCase{
            "SmallestBlobIsChosen",
            {},
            {"file big s1 100", "file small s2 100", "file odd s3 100", "source s1 raw 100", "source s1 lzma 40",
             "source s2 raw 30", "source s2 lzma 50", "source s3 zip 10", "source s3 raw 100"},
            {"Decompress /tmp/staging/s1 -> big s1 100", "CopyFile /tmp/staging/s3 -> odd s3 100",
             "CopyFile /tmp/staging/s2 -> small s2 100"},
            {"Lzma https://example.invalid/s1.lzma 40 -> /tmp/staging/s1 (s1 / s1-lzma)",
             "Unknown https://example.invalid/s3.zip 10 -> /tmp/staging/s3 (s3 / s3-zip)",
             "Raw https://example.invalid/s2.raw 30 -> /tmp/staging/s2 (s2 / s2-raw)"}},
        SolutionCase{"OnlyDownloadSourcesAreChosen",
                     {},
                     {"file f s1 9", "source s1 lzma 2 kind 1", "source s1 raw 9"},
                     {"CopyFile /tmp/staging/s1 -> f s1 9"},
                     {"Raw https://example.invalid/s1.raw 9 -> /tmp/staging/s1 (s1 / s1-raw)"}},
        SolutionCase{
            "AllSevenGroupsInOrder",
            {"file gone s1 11", "file changed s2 12", "file mode s3 13", "link oldlink t", "dir olddir",
             "dir olddir/deep"},
            {"file changed s4 14", "file mode s3 13 x", "file fresh s5 15", "link newlink u", "dir newdir",
             "source s4 raw 14", "source s5 lzma 5", "source s3 raw 13"},
            {"DeleteFile changed 12", "DeleteFile gone 11", "DeleteFile oldlink 4096", "Rmdir olddir/deep 4096",
             "Rmdir olddir 4096", "Mkdir newdir 4096", "CopyFile /tmp/staging/s4 -> changed s4 14",
             "Decompress /tmp/staging/s5 -> fresh s5 15", "Mklink newlink -> u 4096", "SetPermissions mode x 4096"},
            {"Raw https://example.invalid/s4.raw 14 -> /tmp/staging/s4 (s4 / s4-raw)",
             "Lzma https://example.invalid/s5.lzma 5 -> /tmp/staging/s5 (s5 / s5-lzma)"}}),
    [](testing::TestParamInfo<SolutionCase> const& info) { return std::string(info.param.name); });

TEST(UpdateSolution, IsNotValidWhenEitherReleaseIsNotValid) {
  release const good = releaseOf({"file f s1 1", "source s1 raw 1"});
  // Holds different content from the good release, so ignoring the valid flag would produce steps
  // and a download instead of empty lists.
  release const bad = releaseOf({"file f s2 1", "source s2 raw 1"}, false);
  // Pairs of pointers let the loop cover the three combinations without copying the releases.
  for (auto const& [current, target] : {std::pair{&bad, &good}, std::pair{&good, &bad}, std::pair{&bad, &bad}}) {
    update_solution const solution = computeUpdateSolution(pathOf(kStaging), *current, *target);
    EXPECT_FALSE(solution.valid);
    EXPECT_TRUE(solution.operations.empty());
    EXPECT_TRUE(solution.downloads.empty());
  }
  // The same good release compared with itself is accepted, so the refusals above come from the
  // flag.
  EXPECT_TRUE(computeUpdateSolution(pathOf(kStaging), good, good).valid);
}

// Target releases that no manifest can describe, but hand-made or merged ones can.
TEST(UpdateSolution, TargetThatCannotBeReachedSafelyGivesNoSolution) {
  struct {
    char const* name;
    std::vector<std::string> target;
  } const rows[] = {
      {"file without a download source", {"file a s1 1", "file b s2 2", "source s1 raw 1"}},
      {"link that is also a directory", {"link l /etc", "dir l", "file l/passwd s1 1", "source s1 raw 1"}},
  };
  for (auto const& row : rows) {
    update_solution const solution = computeUpdateSolution(pathOf(kStaging), releaseOf({}), releaseOf(row.target));
    release const target = releaseOf(row.target);
    packed_solution packed(pathOf(kStaging));
    EXPECT_FALSE(computeUpdateSolution(pathOf(kStaging), releaseOf({}), target, packed)) << row.name;
    EXPECT_FALSE(computeUpdateSolution(pathOf(kStaging), releaseOf({}), releaseOf(row.target), packed)) << row.name;
    EXPECT_FALSE(solution.valid) << row.name;
    EXPECT_TRUE(solution.operations.empty()) << row.name;
    EXPECT_TRUE(solution.downloads.empty()) << row.name;
  }
}

TEST(UpdateSolution, FactoriesFillEveryField) {
  update_operation const copy =
      update_operation::CopyFile(pathOf("/s/abc"), pathOf("bin/x"), permissions::executable, "abc", 77);
  EXPECT_EQ(copy.type, operation_type::CopyFile);
  EXPECT_EQ(copy.source, pathOf("/s/abc"));
  EXPECT_EQ(copy.destination, pathOf("bin/x"));
  EXPECT_EQ(copy.permissions, permissions::executable);
  EXPECT_EQ(copy.sha1, "abc");
  EXPECT_EQ(copy.size, 77u);
  update_operation decompress =
      update_operation::Decompress(pathOf("/s/abc"), pathOf("bin/x"), permissions::executable, "abc", 77);
  EXPECT_EQ(decompress.type, operation_type::Decompress);
  decompress.type = operation_type::CopyFile;
  EXPECT_EQ(decompress, copy);
  EXPECT_TRUE(isExecutable(static_cast<permissions>(2)));
  EXPECT_FALSE(isExecutable(permissions::none));
}

// From a real installed folder and a release manifest, as an update computes it.
TEST(UpdateSolution, FromAnInspectedFolderToAManifestRelease) {
  init();
  testing_support::TempDir dir;
  std::string const root = dir / "installed";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/lib").c_str(), 0755), 0);
  testing_support::writeFile(root + "/lib/same.so", "same");
  testing_support::writeFile(root + "/lib/old.so", "old");
  testing_support::writeFile(root + "/run", "run");
  orvane::filesystem::posix_filesystem const filesystem;
  std::error_code ec;
  release const installed = release::fromInspectedFolder(filesystem, pathOf(root), ec);
  ASSERT_TRUE(installed.valid) << ec.message();

  std::string const same = referenceSha1("same");
  std::string const run = referenceSha1("run");
  std::string const fresh = referenceSha1("fresh");
  auto const raw = [](std::string const& sha1, int size) {
    return R"({"raw": {"sha1": ")" + sha1 + R"(", "size": )" + std::to_string(size) + R"(, "url": "https://u/)" + sha1 +
           R"("}})";
  };
  release const wanted = release::fromTrovelManifestContents(R"({"files": {
      "lib/same.so": {"downloads": )" + raw(same, 4) + R"(},
      "run": {"executable": true, "downloads": )" + raw(run, 3) +
                                                             R"(},
      "share/fresh.txt": {"downloads": )" + raw(fresh, 5) + R"(}}})");
  ASSERT_TRUE(wanted.valid);

  update_solution const solution = computeUpdateSolution(pathOf(dir / "staging"), installed, wanted);
  ASSERT_TRUE(solution.valid);
  std::string const staging = path::fromUnixyPath(dir / "staging").toUnixyPath();
  EXPECT_EQ(describeAll(solution.operations),
            (std::vector<std::string>{"DeleteFile lib/old.so 3", "Mkdir share 4096",
                                      "CopyFile " + staging + "/" + fresh + " -> share/fresh.txt " + fresh + " 5",
                                      "SetPermissions run x 4096"}));
  EXPECT_EQ(describeAll(solution.downloads),
            (std::vector<std::string>{"Raw https://u/" + fresh + " 5 -> " + staging + "/" + fresh + " (" + fresh +
                                      " / " + fresh + ")"}));
}

}  // namespace
}  // namespace trovel
