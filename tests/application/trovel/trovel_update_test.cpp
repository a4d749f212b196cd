/*
 * Runs whole updates against a local test server and compares the target folder with a reference
 * tree, then checks the requests, log lines, status and progress the run left behind. A typical
 * test lays out Trees, calls start(), publishes them through ReleaseBuilder, runs the update and
 * compares two snapshotFolder results. The server's request list and the captured log grow for the
 * length of a test, so tests that loop use fresh paths, clear the log or expect totals over their
 * rows. Merging, manifest retrieval and verified writing are also called directly, without an
 * update around them.
 */
#include "application/tasks/trovel_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "update_fixture.h"

namespace update_testing {
namespace {

// The beginnings of the log lines that steps write. The checks that no step ran rest on this list:
// a new kind of step has to be added here, or it would go uncounted.
char const* const kOperationWords[] = {"CopyFile(", "DeleteFile(",     "Mklink(",    "Mkdir(",
                                       "Rmdir(",    "SetPermissions(", "Decompress("};

// A release with every kind of entry: nested and executable files, an empty file, two files
// with the same contents, a name with a space, empty directories, and links to a file, to a
// directory and to nothing.
void fillRelease(Tree& tree) {
  // The seed is the second argument of text and noise, so two calls with equal arguments give
  // equal bytes. That is how lib/a.txt and lib/copy.txt come to share one blob, and how two trees
  // filled separately come out the same.
  tree.dir("bin").file("bin/tool", text(30000, 1), true).file("bin/data.bin", noise(200000, 2));
  tree.dir("lib").file("lib/a.txt", text(100000, 3)).file("lib/copy.txt", text(100000, 3));
  tree.file("empty.txt", "");
  tree.dir("with space").file("with space/file name.txt", text(5000, 4));
  tree.dir("empty");
  tree.dir("deep").dir("deep/er").dir("deep/er/est");
  tree.dir("links")
      .link("links/to-file", "../lib/a.txt")
      .link("links/to-dir", "../bin")
      .link("links/dangling", "nowhere");
}

// The progress test takes this sum as the number of reports made while applying, so it depends on
// one matching log line per step.
std::size_t operationLines(CapturedLog const& log) {
  std::size_t n = 0;
  for (char const* word : kOperationWords) n += log.count(word);
  return n;
}

// --- whole runs --------------------------------------------------------------------------

struct InstallRow {
  char const* name;
  Blobs blobs;
  LzmaWriter writer;
};

// Names the row in GoogleTest's output, which would otherwise show the struct's bytes.
void PrintTo(InstallRow const& row, std::ostream* out) { *out << row.name; }

class FreshInstallTest : public UpdateTest, public ::testing::WithParamInterface<InstallRow> {};

TEST_P(FreshInstallTest, EndsInAFolderIdenticalToTheRelease) {
  Tree source(dir / "source");
  fillRelease(source);
  start();
  ReleaseBuilder release(server, GetParam().blobs, GetParam().writer);
  release.addFolder(source.root);
  PublishedManifest const manifest = release.publish("/release.json");

  ASSERT_TRUE(update({entryFor(manifest)}));

  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  EXPECT_EQ(stdoutText, "OK\n");
  // A successful run removes its staging folder, whereas a run whose downloads failed leaves it in
  // place.
  EXPECT_FALSE(exists(staging().toUnixyPath()));
  // Each distinct content once: lib/a.txt and lib/copy.txt share theirs.
  std::set<std::string> blobs;
  for (auto const& request : server.requests()) {
    if (request.find("/blobs/") == std::string::npos) continue;
    EXPECT_TRUE(blobs.insert(request).second) << request << " asked twice";
  }
  // Seven files are not involved here but five contents: the tool, the noise, the text shared by
  // two files, the small text in the folder with a space, and the empty file, which is fetched
  // like the others. Links and directories come from the manifest alone.
  EXPECT_EQ(blobs.size(), 5u);
  EXPECT_EQ(server.requestCount("/release.json"), 1u);
  if (GetParam().blobs == Blobs::Raw) {
    EXPECT_EQ(log.count("Decompress("), 0u);
  }
  // The expected zero covers lib/copy.txt as well: a second file with the same contents is also
  // decompressed, not copied from the first.
  if (GetParam().blobs == Blobs::Lzma) {
    EXPECT_EQ(log.count("CopyFile("), 0u);
  }
  if (GetParam().blobs == Blobs::Both) {
    // Text shrinks, noise does not: both kinds of blob are the smaller one somewhere.
    EXPECT_GT(log.count("Decompress("), 0u);
    EXPECT_GT(log.count("CopyFile("), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Blobs, FreshInstallTest,
                         ::testing::Values(InstallRow{"raw", Blobs::Raw, LzmaWriter::Sdk},
                                           InstallRow{"lzma_sdk_without_end_mark", Blobs::Lzma, LzmaWriter::Sdk},
                                           InstallRow{"lzma_sdk_with_end_mark", Blobs::Lzma, LzmaWriter::SdkEndMark},
                                           InstallRow{"lzma_from_xz", Blobs::Lzma, LzmaWriter::Xz},
                                           InstallRow{"lzma_from_lzma_alone", Blobs::Lzma, LzmaWriter::LzmaAlone},
                                           InstallRow{"smaller_of_raw_and_lzma", Blobs::Both, LzmaWriter::Sdk}),
                         [](auto const& info) { return std::string(info.param.name); });

class UpdateRunTest : public UpdateTest {};

TEST_F(UpdateRunTest, ADifferentialUpdateAsksOnlyForChangedContentsEachOnce) {
  // Between the two trees every kind of change occurs: a file kept, changed, added and removed, a
  // file and a directory that swap kinds in both directions, a directory tree that vanishes, and a
  // link kept and one redirected.
  Tree installed(dir / "target");
  installed.file("keep.txt", text(50000, 1)).file("change.txt", "old").file("remove.txt", "gone");
  installed.file("flip", "same bytes").file("file-to-dir", "a file");
  installed.dir("dir-to-file").file("dir-to-file/child.txt", "child");
  installed.dir("old-dir").dir("old-dir/sub");
  installed.link("link", "keep.txt").link("link-change", "keep.txt");

  Tree wanted(dir / "source");
  wanted.file("keep.txt", text(50000, 1)).file("change.txt", "new contents");
  wanted.file("add1.txt", "shared").dir("add2").file("add2/inner.txt", "shared");
  // The bytes equal the installed ones and just the executable flag differs. The file must
  // therefore cost no blob, and it accounts for the single SetPermissions step expected below.
  wanted.file("flip", "same bytes", true);
  // One name cannot be a file and a directory at once, so the old file has to go before the
  // directory is made. The reverse case below additionally needs the directory emptied of
  // child.txt first.
  wanted.dir("file-to-dir").file("file-to-dir/child", "under a former file");
  wanted.file("dir-to-file", "a former directory");
  wanted.link("link", "keep.txt").link("link-change", "change.txt");
  wanted.dir("new-empty-dir");

  start();
  ReleaseBuilder release(server);
  release.addFolder(wanted.root);
  PublishedManifest const manifest = release.publish("/release.json");

  ASSERT_TRUE(update({entryFor(manifest)}));

  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(wanted.root));
  // Contents mapped to the number of times their raw blob may be requested. "shared" is installed
  // at two paths but asked for once, and the two contents already in the target are not asked for.
  std::map<std::string, std::size_t> const expected = {{"new contents", 1},        {"shared", 1},
                                                       {"under a former file", 1}, {"a former directory", 1},
                                                       {text(50000, 1), 0},        {"same bytes", 0}};
  for (auto const& [contents, times] : expected) {
    EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath(contents, "raw")), times) << contents.substr(0, 20);
  }
  // The four ones in the map add up to this total, so no blob outside the map was fetched either.
  EXPECT_EQ(blobRequests(), 4u);
  EXPECT_EQ(log.count("SetPermissions("), 1u);
  EXPECT_EQ(stdoutText, "OK\n");
}

TEST_F(UpdateRunTest, AFolderThatMatchesAsksForNoBlobAndRunsNoOperation) {
  Tree source(dir / "source");
  fillRelease(source);
  Tree installed(dir / "target");
  fillRelease(installed);
  start();
  ReleaseBuilder release(server);
  release.addFolder(source.root);
  PublishedManifest const manifest = release.publish("/release.json");
  Recorder recorder;

  ASSERT_TRUE(update({entryFor(manifest)}, &recorder));

  // Comparing the complete list, not a count for one path, rules out any request besides the
  // manifest.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /release.json"});
  EXPECT_EQ(operationLines(log), 0u);
  EXPECT_EQ(stdoutText, "OK\n");
  EXPECT_FALSE(exists(staging().toUnixyPath()));
  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(source.root));
  // No downloads, yet the download phase is announced before the update phase.
  EXPECT_EQ(recorder.status,
            (std::vector<std::string>{
                "Downloading manifest...", "Inspecting current version and preparing for update...",
                "Downloading update files...", "Verifying update files...", "Updating...", "Cleaning up..."}));
}

// The order in which the two manifests are handed over decides the winner, so the same pair is run
// both ways.
struct MergeRow {
  char const* name;
  bool firstIsOne;
};

TEST_F(UpdateRunTest, MergedManifestsTakeEachPathFromTheFirstThatHasIt) {
  Tree one(dir / "one");
  one.file("a.txt", "from one").dir("shared").file("shared/one.txt", "only in one");
  Tree two(dir / "two");
  two.file("a.txt", "from two").dir("shared").file("shared/two.txt", "only in two").link("l", "a.txt");
  start();
  ReleaseBuilder first(server);
  first.addFolder(one.root);
  ReleaseBuilder second(server);
  second.addFolder(two.root);
  UpdateEntry const oneEntry = entryFor(first.publish("/one.json"));
  UpdateEntry const twoEntry = entryFor(second.publish("/two.json"));

  // A new scratch folder per row makes both runs installations from nothing; otherwise the second
  // would start from the first one's result and fetch less.
  for (MergeRow const row : {MergeRow{"one first", true}, MergeRow{"two first", false}}) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir scratch;
    ASSERT_TRUE(trovelUpdate(
        fs, *queue, row.firstIsOne ? std::vector{oneEntry, twoEntry} : std::vector{twoEntry, oneEntry},
        path::fromUnixyPath(scratch / "target"), path::fromUnixyPath(scratch / "staging"), nullptr, nullptr, nullptr));
    auto const result = snapshotFolder(scratch / "target");
    EXPECT_EQ(testing_support::readFile(scratch / "target/a.txt"), row.firstIsOne ? "from one" : "from two");
    EXPECT_EQ(result.at("shared/one.txt"), snapshotFolder(one.root).at("shared/one.txt"));
    EXPECT_EQ(result.at("shared/two.txt"), snapshotFolder(two.root).at("shared/two.txt"));
    EXPECT_EQ(result.at("l"), "link -> a.txt");
    // The folder counts as an entry too: a.txt, l, shared, shared/one.txt and shared/two.txt.
    EXPECT_EQ(result.size(), 5u);
  }
  // The log is not cleared between the rows, so one warning per run gives 2.
  EXPECT_EQ(log.count("Manifest merge contains duplicate entry for folder: /.../a.txt"), 2u);
  EXPECT_EQ(log.count("Manifest merge contains duplicate entry for folder: /.../shared"), 2u);
  // The losing contents are never fetched.
  EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath("from one", "raw")), 1u);
  // These totals cover both runs: the first fetches "from one" and the second "from two". A run
  // that also fetched the losing contents would raise a count to 2.
  EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath("from two", "raw")), 1u);
}

TEST_F(UpdateRunTest, AKeyIsOneKindAcrossMergedManifestsAndTheFirstWins) {
  // The target holds what the first manifest describes; the second claims the same key, or a
  // path below it, as another kind. Taken as both, the LZMA blob was decompressed through the
  // installed link into a file outside the target.
  struct Entry {
    enum Kind { File, Link, Directory } kind;
    std::string key;
    std::string value;  // contents or link target
  };
  struct Case {
    char const* name;
    std::vector<Entry> first;
    std::vector<Entry> second;
    std::vector<std::string> duplicates;  // keys logged as duplicate entries
  };
  // In the last case the second manifest lists nothing but d/f, yet d is expected among the
  // duplicates as well: a file also claims the folders above it, and here d is already a file.
  Case const cases[] = {
      {"a link, then a file", {{Entry::Link, "x", "inner/x"}}, {{Entry::File, "x", text(3000, 1)}}, {"x"}},
      {"a file, then a link", {{Entry::File, "x", "file"}}, {{Entry::Link, "x", "inner/x"}}, {"x"}},
      {"a link, then a file below it",
       {{Entry::Link, "d", "inner"}},
       {{Entry::Directory, "d", ""}, {Entry::File, "d/f", text(3000, 2)}},
       {"d", "d/f"}},
      {"a file, then a folder of that name",
       {{Entry::File, "d", "file"}},
       {{Entry::File, "d/f", "below"}},
       {"d", "d/f"}},
  };
  start();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the case's index. It works because c is a
    // reference to the array element; the address of a copy would give a meaningless number.
    std::string const folder = dir / std::to_string(&c - cases);
    Tree const root(folder);
    // The links in the cases point to "inner", inside the target, while this folder is its
    // sibling. It starts empty and has to stay so.
    Tree const outside(folder + "/outside");
    Tree installed(folder + "/target");
    Tree wanted(folder + "/wanted");
    auto publish = [&](std::vector<Entry> const& entries, std::string const& name) {
      // LZMA blobs alone make the run take the decompressing path that the comment at the top of
      // the test describes.
      ReleaseBuilder release(server, Blobs::Lzma);
      for (Entry const& entry : entries) {
        switch (entry.kind) {
          case Entry::File:
            release.addFile(entry.key, entry.value);
            break;
          case Entry::Link:
            release.addLink(entry.key, entry.value);
            break;
          case Entry::Directory:
            release.addDirectory(entry.key);
            break;
        }
      }
      return entryFor(release.publish("/" + std::to_string(&c - cases) + name));
    };
    // Both trees are built from the first manifest alone, so the target is up to date before the
    // run and a correct merge leaves it unchanged. Directory entries need no branch because no
    // case has one in its first list.
    for (Tree* tree : {&installed, &wanted}) {
      for (Entry const& entry : c.first) {
        if (entry.kind == Entry::File) tree->file(entry.key, entry.value);
        if (entry.kind == Entry::Link) tree->link(entry.key, entry.value);
      }
    }
    UpdateEntry const first = publish(c.first, "-first.json");
    UpdateEntry const second = publish(c.second, "-second.json");
    // The keys x and d recur in several cases, and their warnings would add up; clearing the log
    // lets each case expect exactly one per key.
    log.clear();

    testing::internal::CaptureStdout();
    EXPECT_TRUE(trovelUpdate(fs, *queue, {first, second}, path::fromUnixyPath(installed.root),
                             path::fromUnixyPath(folder + "/staging"), nullptr, nullptr, nullptr));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(snapshotFolder(installed.root), snapshotFolder(wanted.root)) << "the first manifest's kinds";
    EXPECT_TRUE(snapshotFolder(outside.root).empty()) << "nothing was written outside the target";
    for (std::string const& key : c.duplicates) {
      // The log shortens a path to its last component, so the key d/f is looked for as /.../f.
      EXPECT_EQ(log.count("Manifest merge contains duplicate entry for folder: /.../" +
                          std::string(path::fromUnixyPath(key).filename())),
                1u)
          << key;
    }
  }
}

TEST_F(UpdateRunTest, AManifestThatFailsItsCheckIsSkippedAndTheOtherIsInstalled) {
  Tree one(dir / "one");
  one.file("a.txt", "from one");
  Tree two(dir / "two");
  two.file("b.txt", "from two");
  start();
  ReleaseBuilder first(server);
  first.addFolder(one.root);
  ReleaseBuilder second(server);
  second.addFolder(two.root);
  UpdateEntry broken = entryFor(first.publish("/one.json"));
  // The server keeps sending the real manifest, but no answer can match this hash. It is asked for
  // four times, the first try and three more, before the entry is given up.
  broken.manifestSha1 = sha1Hex("something else");

  ASSERT_TRUE(update({broken, entryFor(second.publish("/two.json"))}));

  EXPECT_EQ(server.requestCount("/one.json"), 4u);
  EXPECT_TRUE(log.has("Error", "Could not get manifest from trovel backend."));
  EXPECT_EQ(snapshotFolder(target().toUnixyPath()), snapshotFolder(two.root));
}

TEST_F(UpdateRunTest, NoReadableManifestFailsBeforeTheFolderIsTouched) {
  server.put("/bad.json", "{\"files\": 3}");
  start();
  UpdateEntry missing{"1", server.url("/missing.json"), sha1Hex(""), std::nullopt};
  // The hash is that of the very bytes served, so this entry passes the download check and fails
  // in the parser, since "files" is a number here. The other entry fails earlier, at the download,
  // which gives the two different messages below.
  UpdateEntry unreadable{"1", server.url("/bad.json"), sha1Hex("{\"files\": 3}"), std::nullopt};

  EXPECT_FALSE(update({missing, unreadable}));

  EXPECT_TRUE(log.has("Error", "Could not get manifest from trovel backend."));
  EXPECT_TRUE(log.has("Error", "Failed to parse manifest from trovel backend."));
  EXPECT_TRUE(log.has("Error", "Specified file is not a valid manifest or there was an error while reading the file."));
  // With no manifest left to describe a release, the run must stop before it even creates the
  // target folder.
  EXPECT_FALSE(exists(target().toUnixyPath()));
  EXPECT_EQ(stdoutText, "");
}

TEST_F(UpdateRunTest, ABlobThatNeverMatchesIsAskedFourTimesAndNothingIsApplied) {
  Tree installed(dir / "target");
  installed.file("a.txt", "old a").file("b.txt", "old b");
  Tree wanted(dir / "source");
  wanted.file("a.txt", "new a").file("b.txt", "new b").dir("c");
  start();
  ReleaseBuilder release(server);
  release.addFolder(wanted.root);
  PublishedManifest const manifest = release.publish("/release.json");
  std::string const tampered = ReleaseBuilder::blobPath("new b", "raw");
  // Replacing the blob after publishing leaves the manifest with the hash of "new b", so each
  // answer from this path is rejected.
  server.put(tampered, "tampered");
  auto const before = snapshotFolder(installed.root);

  EXPECT_FALSE(update({entryFor(manifest)}));

  EXPECT_EQ(server.requestCount(tampered), 4u);
  // The good blob arrives at the first try, which shows that the folder stays unchanged even
  // though part of the update could have been applied.
  EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath("new a", "raw")), 1u);
  EXPECT_TRUE(log.has("Error", "Download of " + server.url(tampered) + " failed."));
  EXPECT_TRUE(log.has("Error", "Some downloads failed, update will not proceed."));
  EXPECT_EQ(operationLines(log), 0u);
  EXPECT_EQ(snapshotFolder(installed.root), before);
  EXPECT_EQ(stdoutText, "");
  // The staging folder stays after a failure, so blobs that did arrive are still there for a
  // following run.
  EXPECT_TRUE(exists(staging().toUnixyPath()));
}

// Staged blobs are verified on arrival and copied later; a staging folder that someone else
// could swap in between must be refused before anything is fetched.
TEST_F(UpdateRunTest, AStagingFolderOthersCouldSwapIsRefusedBeforeAnyBlobIsFetched) {
  Tree wanted(dir / "source");
  wanted.file("a.txt", "new a");
  start();
  ReleaseBuilder release(server);
  release.addFolder(wanted.root);
  PublishedManifest const manifest = release.publish("/release.json");

  struct Case {
    std::string name;
    std::string staging;
    bool needsRoot;
  };
  // A link in the staging folder's place, and a staging folder inside a folder that another
  // user owns and anyone may write to.
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
  // mkdir applies the process's umask, for example 0777 becomes 0755 under umask 022. The explicit
  // chmod makes the folder writable for everyone whatever the umask is.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
  bool const root = ::geteuid() == 0;
  if (root) {
    // Changing the owner to another user is allowed for root alone, so without root this setup is
    // left out and the loop skips the case that needs it.
    ASSERT_EQ(::chown((dir / "shared").c_str(), 65534, 65534), 0);
  }
  Case const cases[] = {
      {"link", dir / "linked", false},
      {"shared parent", dir / "shared/staging", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;  // handing a folder to another user needs root
    testing::internal::CaptureStdout();
    bool const ok = trovelUpdate(fs, *queue, {entryFor(manifest)}, target(), path::fromUnixyPath(c.staging), nullptr,
                                 nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(ok);
    std::string const name(path::fromUnixyPath(c.staging).filename());
    EXPECT_TRUE(
        log.has("Error", "/.../" + name + " is not a private folder of this user. Error: Operation not permitted"));
    // This counts the blob and not the manifest, as the refusal is required before the former. The
    // count runs over both cases, so 0 holds for the second one as well.
    EXPECT_EQ(server.requestCount(ReleaseBuilder::blobPath("new a", "raw")), 0u);
  }
}

// Blobs whose SHA-1 matches the manifest but whose data cannot give the announced file: the
// update stops while verifying the staged files, before any step changed the folder.
TEST_F(UpdateRunTest, AnLzmaBlobThatCannotGiveTheAnnouncedFileFailsBeforeAnyStepWithENODATA) {
  std::string const contents = text(300000, 7);
  std::string corrupt = lzmaCompress(contents, LzmaWriter::Sdk);
  // An .lzma header takes 13 bytes, so starting at 40 leaves it readable and puts the damage in
  // the compressed data. XOR with a non-zero value changes each byte it touches.
  for (std::size_t i = 40; i < corrupt.size(); i += 101) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x33);
  std::string const known = lzmaCompress(contents, LzmaWriter::Sdk);
  std::string const truncated = known.substr(0, known.size() * 2 / 3);
  struct Row {
    char const* name;
    std::string blob;
    // The size the manifest gives for the decoded file. In the last row it is 299999 while the
    // stream decodes to 300000 bytes, so an intact stream must be refused for its length.
    std::uint64_t announcedSize;
  };
  Row const rows[] = {
      {"corrupt data", corrupt, contents.size()},
      {"cut short", truncated, contents.size()},
      {"more than the announced size", lzmaCompress(contents, LzmaWriter::SdkEndMark), contents.size() - 1},
  };
  start();
  int n = 0;
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir scratch;
    ReleaseBuilder release(server, Blobs::Lzma);
    release.addFile("a.txt", "fine");
    release.addFile("f.bin", contents);
    auto& downloads = release.manifest.files["f.bin"].downloads;
    // The raw entry carries the size of the file itself even though this release offers LZMA
    // blobs; the lzma entry's size is that of the compressed blob.
    downloads["raw"].size = row.announcedSize;
    // Hash and size describe the bad blob correctly, so the download succeeds and the fault can
    // show up only when the blob is decoded.
    downloads["lzma"].sha1 = sha1Hex(row.blob);
    downloads["lzma"].size = row.blob.size();
    downloads["lzma"].url = server.url("/bad" + std::to_string(++n));
    server.put("/bad" + std::to_string(n), row.blob);
    PublishedManifest const manifest = release.publish("/release" + std::to_string(n) + ".json");

    testing::internal::CaptureStdout();
    bool const ok = trovelUpdate(fs, *queue, {entryFor(manifest)}, path::fromUnixyPath(scratch / "target"),
                                 path::fromUnixyPath(scratch / "staging"), nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(ok);
    // A blob that matches its hash is not requested again, because another download would bring
    // the same bytes.
    EXPECT_EQ(server.requestCount("/bad" + std::to_string(n)), 1u);
    // The blob of a.txt is good, so its absence shows that one bad blob holds back the other files
    // as well.
    EXPECT_FALSE(std::filesystem::exists(scratch / "target/a.txt")) << "no step ran";
    // The URL carries the row's number, so each row finds one message although the log keeps those
    // of earlier rows.
    EXPECT_EQ(log.count("The downloaded file " + server.url("/bad" + std::to_string(n)) +
                        " is not what the manifest names (" + std::strerror(ENODATA) + "), update will not proceed."),
              1u);
  }
}

TEST_F(UpdateRunTest, MergeKeepsWhatIsThereAndIgnoresAnInvalidRelease) {
  // Builds a release with one file and a link l to it. The root (the empty path), the directory d
  // and the link l are the same keys in each result, so merging two of them collides on purpose.
  auto releaseWith = [](std::string const& sha1, std::string const& file, std::uint64_t size) {
    trovel::release release;
    release.valid = true;
    trovel::source_entry const source(trovel::CompressionType::Raw, sha1, size, "http://127.0.0.1/" + sha1, sha1);
    release.sources[sha1].insert(source);
    release.directories.insert(path());
    release.directories.insert(path::fromUnixyPath("d"));
    release.files[path::fromUnixyPath(file)] = trovel::file_entry{sha1, false, size};
    // The link's target follows the file name: l leads to d/x in the first release and to d/y in
    // the second. Equal symlinks after the merge therefore prove that the first one was kept.
    release.symlinks[path::fromUnixyPath("l")] = path::fromUnixyPath(file);
    return release;
  };
  trovel::release const first = releaseWith(std::string(40, 'a'), "d/x", 1);
  // The same content hash as the first but another size, so the two source lists differ and it can
  // be seen which one survives.
  trovel::release const second = releaseWith(std::string(40, 'a'), "d/y", 2);
  trovel::release invalid = releaseWith(std::string(40, 'b'), "z", 3);
  invalid.valid = false;

  trovel::release merged;
  // Merging an invalid release must leave the result exactly as default-constructed, so it does
  // not become valid either.
  mergeManifests(merged, invalid);
  EXPECT_EQ(merged, trovel::release());
  mergeManifests(merged, first);
  // Merging into an empty release reproduces the other one completely, including its valid flag.
  EXPECT_EQ(merged, first);
  mergeManifests(merged, second);

  EXPECT_TRUE(merged.valid);
  EXPECT_EQ(merged.sources, first.sources);  // the first list of a content stays
  // The paths d/x and d/y are different keys, so both files stay although they name the same
  // source.
  EXPECT_EQ(merged.files.size(), 2u);
  EXPECT_EQ(merged.symlinks, first.symlinks);
  EXPECT_EQ(merged.directories, first.directories);
  // The whole list is compared, in order. The first valid merge adds no warning, and the root
  // directory that both releases hold is not reported as a duplicate.
  EXPECT_EQ(log.messages("Warning"),
            (std::vector<std::string>{"Ignoring invalid manifest",
                                      "Manifest merge contains duplicate entry for source: " + std::string(40, 'a'),
                                      "Manifest merge contains duplicate entry for folder: /.../d",
                                      "Manifest merge contains duplicate entry for folder: /.../l"}));
}

TEST_F(UpdateRunTest, GetAllManifestsMergesInOrderWithEmptyCallbacks) {
  start();
  ReleaseBuilder first(server);
  first.addFile("a.txt", "one");
  ReleaseBuilder second(server);
  second.addFile("a.txt", "two");
  second.addFile("b.txt", "bee");
  UpdateEntry const one = entryFor(first.publish("/one.json"));
  UpdateEntry const two = entryFor(second.publish("/two.json"));

  // The three callbacks are empty, so retrieval has to work without anyone receiving status or
  // progress and without an abort poll.
  trovel::release const merged = getAllManifests(*queue, {one, two}, nullptr, nullptr, nullptr);

  ASSERT_TRUE(merged.valid);
  EXPECT_EQ(merged.files.at(path::fromUnixyPath("a.txt")).sha1, sha1Hex("one"));
  EXPECT_EQ(merged.files.count(path::fromUnixyPath("b.txt")), 1u);
  // The manifests are requested in the order of the entries, which is also their priority, and
  // retrieval by itself asks for no blob.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /one.json", "GET /two.json"}));
}

// --- abort --------------------------------------------------------------------------------

struct AbortRow {
  char const* name;
  int from;  // the first poll answering true
  bool manifestFails;
  bool blobFails;
  // The complete list of warnings expected, so an extra message fails the row just as a missing
  // one does.
  std::vector<std::string> warnings;
  bool anyRequest;
};

void PrintTo(AbortRow const& row, std::ostream* out) { *out << row.name; }

class AbortTest : public UpdateTest, public ::testing::WithParamInterface<AbortRow> {};

TEST_P(AbortTest, StopsAtThatPollWithItsMessage) {
  AbortRow const& row = GetParam();
  start();
  ReleaseBuilder release(server);
  release.addFile("a.txt", "first download");
  release.addFile("sub/b.txt", "second download");
  PublishedManifest const manifest = release.publish("/release.json");
  UpdateEntry entry = entryFor(manifest);
  if (row.manifestFails) entry.manifestSha1 = sha1Hex("not it");
  // Only the second file's blob is spoilt, so its download fails while the first one succeeds.
  if (row.blobFails) server.put(ReleaseBuilder::blobPath("second download", "raw"), "tampered");
  AbortAfter abort(row.from);

  EXPECT_FALSE(update({entry}, nullptr, abort.callback()));

  EXPECT_EQ(log.messages("Warning"), row.warnings);
  EXPECT_EQ(!server.requests().empty(), row.anyRequest);
  // Even the row with a spoilt blob expects this: once the abort is noticed, it is reported in
  // place of the failed download.
  EXPECT_FALSE(log.has("Error", "Some downloads failed, update will not proceed."));
  EXPECT_EQ(operationLines(log), 0u);
  EXPECT_FALSE(exists(target().toUnixyPath() + "/a.txt"));
  EXPECT_EQ(stdoutText, "");
}

// What a poll number means depends on the path taken. Poll 3 follows the preparation when a
// manifest was read, but follows the retrieval when none was; poll 8 comes after the downloads
// when one failed. At poll 2 both the retrieval and the update itself report the abort, hence two
// warnings. Adding or moving a poll shifts the numbers of the rows after it.
INSTANTIATE_TEST_SUITE_P(
    PollPoints, AbortTest,
    ::testing::Values(
        AbortRow{
            "before_it_started", 1, false, false, {"User requested to abort trovel update before it started"}, false},
        AbortRow{"before_the_manifest",
                 2,
                 false,
                 false,
                 {"User request to abort during manifest retrieval",
                  "User requested to abort trovel update after manifest retrieval"},
                 false},
        AbortRow{"after_a_failed_manifest_retrieval",
                 3,
                 true,
                 false,
                 {"User requested to abort trovel update after manifest retrieval"},
                 true},
        AbortRow{"after_preparing",
                 3,
                 false,
                 false,
                 {"User requested to abort trovel update after preparing for update"},
                 true},
        AbortRow{
            "after_computing", 4, false, false, {"User requested to abort trovel update after computing update"}, true},
        AbortRow{"after_starting_downloads",
                 5,
                 false,
                 false,
                 {"User requested to abort trovel update after start downloads"},
                 true},
        AbortRow{
            "before_the_first_wait", 6, false, false, {"User requested to abort trovel update during downloads"}, true},
        AbortRow{"before_the_second_wait",
                 7,
                 false,
                 false,
                 {"User requested to abort trovel update during downloads"},
                 true},
        AbortRow{"after_a_failed_download",
                 8,
                 false,
                 true,
                 {"User requested to abort trovel update after downloads"},
                 true}),
    [](auto const& info) { return std::string(info.param.name); });

// The release matches the one in AbortTest, whose rows depend on these poll positions. Two files
// mean two waits, which are polls 6 and 7.
TEST_F(UpdateRunTest, AbortIsPolledOnlyAtItsPoints) {
  start();
  ReleaseBuilder release(server);
  release.addFile("a.txt", "first download");
  release.addFile("sub/b.txt", "second download");
  PublishedManifest const manifest = release.publish("/release.json");
  // With 0 no poll answers true, so the object merely counts how often it is asked.
  AbortAfter never(0);

  ASSERT_TRUE(update({entryFor(manifest)}, nullptr, never.callback()));
  // Start, before the manifest, after preparing, after computing, after queueing, before each
  // of the two waits, after verifying the staged files; none while the operations run.
  EXPECT_EQ(never.polls_so_far(), 8);
}

// --- progress and status ------------------------------------------------------------------

TEST_F(UpdateRunTest, ProgressAndStatusFollowThePhases) {
  start();
  ReleaseBuilder first(server);
  first.addFile("big.bin", noise(3000000, 9));
  first.addFile("small.txt", "small");
  first.addDirectory("folder");
  ReleaseBuilder second(server);
  second.addFile("other.bin", noise(1000000, 10), true);
  UpdateEntry const one = entryFor(first.publish("/one.json"));
  UpdateEntry const two = entryFor(second.publish("/two.json"));
  Recorder recorder;

  ASSERT_TRUE(update({one, two}, &recorder));

  EXPECT_EQ(recorder.status, (std::vector<std::string>{"Downloading manifest...", "Downloading manifest...",
                                                       "Inspecting current version and preparing for update...",
                                                       "Downloading update files...", "Verifying update files...",
                                                       "Updating...", "Cleaning up..."}));
  // The reports come in sections: 0 to 5 for the manifests, -1 while the length of the work is
  // unknown, 5 to 85 for the downloads, 85 upwards for the steps, and -1 again for the cleaning
  // up.
  std::vector<double> const& values = recorder.progress;
  auto const firstUnknown = std::find(values.begin(), values.end(), -1.0);
  ASSERT_NE(firstUnknown, values.end());
  ASSERT_EQ(values.back(), -1.0);
  std::vector<double> const manifests(values.begin(), firstUnknown);
  // Leaves out the two -1 reports, the one after the manifests and the last one, so what remains
  // are percentages.
  std::vector<double> const rest(firstUnknown + 1, values.end() - 1);

  ASSERT_FALSE(manifests.empty());
  for (double value : manifests) EXPECT_TRUE(value >= 0.0 && value <= 5.0) << value;
  EXPECT_EQ(*std::max_element(manifests.begin(), manifests.end()), 5.0);

  // Operations: Mkdir folder, three files; each reports 85 + 15 * i / 4 after it.
  std::size_t const operations = operationLines(log);
  ASSERT_EQ(operations, 4u);
  // The split below steps back from the end by the number of operations, so there must be more
  // reports than that; the surplus belongs to the downloads.
  ASSERT_GT(rest.size(), operations);
  std::vector<double> const downloads(rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(operations));
  std::vector<double> const applying(rest.end() - static_cast<std::ptrdiff_t>(operations), rest.end());
  // With i counting from 0, the last step reports 85 + 15 * 3 / 4 = 96.25, so applying ends
  // without reporting 100.
  EXPECT_EQ(applying, (std::vector<double>{85.0, 88.75, 92.5, 96.25}));
  for (double value : downloads) EXPECT_TRUE(value >= 5.0 && value <= 85.0) << value;
  EXPECT_DOUBLE_EQ(*std::max_element(downloads.begin(), downloads.end()), 85.0);
  EXPECT_TRUE(std::any_of(downloads.begin(), downloads.end(), [](double v) { return v > 5.0 && v < 85.0; }));
}

// --- what outlives an early stop -----------------------------------------------------------

// Queued downloads are not withdrawn when the update stops, so their progress keeps coming; none
// of it may reach the caller's callback once the update has returned.
TEST_F(UpdateRunTest, NoProgressReachesTheCallerAfterAnEarlyReturn) {
  std::string const held = noise(2000000, 11);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  server.http().routes().Get("/held", [&](httplib::Request const&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping and after each wake-up, so the handler neither
    // sleeps when the release came first nor answers after a spurious wake-up.
    changed.wait(lock, [&] { return released; });
    response.set_content(held, "application/octet-stream");
  });
  start();
  ReleaseBuilder release(server);
  release.addFile("held.bin", held);
  // Only the URL changes. Hash and size still fit the contents, so the download counts as good
  // once the handler lets it go.
  release.manifest.files["held.bin"].downloads["raw"].url = server.url("/held");
  PublishedManifest const manifest = release.publish("/release.json");

  // Atomic because progress may be reported from a thread of the queue while the test's own thread
  // sets and reads these values.
  std::atomic<bool> returned{false};
  std::atomic<int> lateReports{0};
  // Poll 5 follows the queueing and poll 6 precedes the first wait, so at this point the download
  // is queued and cannot have finished: its handler is still holding the answer back.
  AbortAfter abort(6);  // before waiting for the download
  EXPECT_FALSE(trovelUpdate(
      fs, *queue, {entryFor(manifest)}, target(), staging(),
      [&](double) {
        if (returned) ++lateReports;
      },
      nullptr, abort.callback()));
  // From here on a call of the progress callback counts as late. The flag is set before the
  // handler is released, so the reports of the transfer itself cannot slip in uncounted.
  returned = true;
  {
    // Without the lock the flag could change between the handler's test of it and its going to
    // sleep; the notification would then be lost and the handler would wait on.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // The download goes on after the return: wait until its bytes are all staged, then stop the
  // queue, after which nothing more can be reported.
  std::string const staged = staging().toUnixyPath() + "/" + sha1Hex(held);
  // Only a guard against a broken run hanging; a working one is done long before.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    // Both conditions are needed: the blob's name must exist, and the file must have its full
    // 2000000 bytes.
    arrived = ::stat(staged.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == held.size();
    if (!arrived) std::this_thread::yield();
  }
  ASSERT_TRUE(arrived);
  queue->shutdown();
  EXPECT_EQ(lateReports.load(), 0);
  EXPECT_TRUE(log.has("Warning", "User requested to abort trovel update during downloads"));
}

// --- writeVerifiedFile ------------------------------------------------------------------------

TEST_F(UpdateRunTest, WriteVerifiedFileInstallsOnlyTheExpectedContents) {
  std::string const contents = text(150000, 12);
  std::string const good = lzmaCompress(contents, LzmaWriter::Sdk);
  std::string corrupt = good;
  // The damage starts past the 13 bytes of the header, so the decoder gets going and fails in the
  // data; the row with 7 bytes covers a missing header.
  for (std::size_t i = 30; i < corrupt.size(); i += 89) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x77);
  std::string other = contents;
  other[other.size() / 2] ^= 0x01;
  struct Row {
    char const* name;
    std::string source;  // written to a file unless empty
    bool decode;
    std::string destination;  // relative to the test folder
    std::uint64_t size;       // expected
    // An empty error code stands for success, and the checks after the call branch on it.
    std::error_code expected;
  };
  // Two error codes are equal only if value and category both match, so this also requires
  // writeVerifiedFile to report in the generic category.
  auto const generic = [](int value) { return std::error_code(value, std::generic_category()); };
  // Two kinds of failure are told apart. ENODATA means the source cannot be used: a broken stream,
  // or more bytes than expected. EBADMSG means the source ended properly but gave something else:
  // too few bytes, such as 10 of 150000, or the right number with another hash. ENOENT is for a
  // missing source or destination folder.
  Row const rows[] = {
      {"a whole stream", good, true, "out", contents.size(), {}},
      {"a raw copy", contents, false, "out", contents.size(), {}},
      {"corrupt data", corrupt, true, "out", contents.size(), generic(ENODATA)},
      {"cut short", good.substr(0, good.size() / 2), true, "out", contents.size(), generic(ENODATA)},
      {"not even a header", good.substr(0, 7), true, "out", contents.size(), generic(ENODATA)},
      {"decodes to more than the entry", good, true, "out", contents.size() - 1, generic(ENODATA)},
      {"decodes to less than the entry", good, true, "out", contents.size() + 1, generic(EBADMSG)},
      {"a copy longer than the entry", contents, false, "out", contents.size() - 1, generic(ENODATA)},
      {"a copy shorter than the entry", contents.substr(0, 10), false, "out", contents.size(), generic(EBADMSG)},
      {"other bytes of the same size", lzmaCompress(other), true, "out", contents.size(), generic(EBADMSG)},
      {"an empty stream", lzmaCompress(""), true, "out", contents.size(), generic(EBADMSG)},
      {"no source", "", false, "out", contents.size(), generic(ENOENT)},
      {"no destination folder", good, true, "missing/out", contents.size(), generic(ENOENT)},
  };
  // This local object hides the fixture's member of the same name for the rest of the test.
  orvane::filesystem::posix_filesystem fs;
  int n = 0;
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    // A new name per row keeps an earlier row's source from standing in where the row wants none.
    std::string const source = dir / ("in" + std::to_string(++n));
    if (!row.source.empty()) testing_support::writeFile(source, row.source);
    std::string const destination = dir / row.destination;
    // Written again for each row because the successful ones replace it. The row with the missing
    // folder writes elsewhere, and for it this file must simply stay as it is.
    testing_support::writeFile(dir / "out", "installed before");
    std::error_code const ec = writeVerifiedFile(fs, path::fromUnixyPath(source), path::fromUnixyPath(destination),
                                                 {sha1Hex(contents), row.size}, row.decode, true);
    EXPECT_EQ(ec, row.expected) << ec.message();
    // An error code converts to true when it holds an error, so this branch handles the successful
    // rows.
    if (!row.expected) {
      EXPECT_EQ(sha1Hex(testing_support::readFile(destination)), sha1Hex(contents));
      EXPECT_EQ(access(destination.c_str(), X_OK), 0) << "the executable bits are set";
    } else {
      EXPECT_EQ(testing_support::readFile(dir / "out"), "installed before") << "a failure leaves the file alone";
    }
    EXPECT_FALSE(std::filesystem::exists(destination + ".tmp")) << "no temporary is left";
  }
}

TEST_F(UpdateRunTest, WriteVerifiedFileNeverWritesThroughALinkAtItsTemporaryName) {
  std::string const outside = dir / "outside.txt";
  testing_support::writeFile(outside, "kept");
  std::filesystem::create_directories(dir / "target");
  // The temporary file is named after the destination with .tmp added, and here that name is
  // already a link to a file outside the target. Opening it for writing in the ordinary way would
  // follow the link and overwrite outside.txt.
  std::filesystem::create_symlink(outside, dir / "target/file.tmp");
  std::string const source = dir / "source";
  testing_support::writeFile(source, "new contents");
  orvane::filesystem::posix_filesystem fs;

  // The expected size is the 12 bytes of "new contents". The occupied temporary name must not make
  // the call fail either: the file is still installed.
  std::error_code const ec =
      writeVerifiedFile(fs, path::fromUnixyPath(source), path::fromUnixyPath(dir / "target/file"),
                        {sha1Hex("new contents"), 12}, false, false);

  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(testing_support::readFile(outside), "kept");
  EXPECT_EQ(testing_support::readFile(dir / "target/file"), "new contents");
}

}  // namespace
}  // namespace update_testing
