/*
 * Checks that a packed_solution gives back exactly the operations and downloads put into it, in
 * the order they were added. Each test builds records, adds copies of them to a solution made for
 * one staging folder, reads them back through a reader or the fixture helpers and compares them
 * with the originals. The records are chosen around what neighbours or the staging folder have in
 * common, since a shortened form must still read back whole. Other tests drop the downloads while
 * keeping the operations, and add enough records to span many blocks.
 */
#include "trovel/packed_solution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "filesystem/path.h"
#include "fixtures/trovel/packed_records.h"
#include "trovel/manifests.h"
#include "trovel/update_solution.h"

namespace trovel {
namespace {

using orvane::filesystem::path;
using trovel_testing::downloadsOf;
using trovel_testing::operationsOf;

// Both constants are 40 lowercase hexadecimal digits and so count as digests. The rows with "s1"
// or uppercase digits do not, and still have to come back unchanged.
constexpr char kSha1[] = "0123456789abcdef0123456789abcdef01234567";
constexpr char kOtherSha1[] = "fedcba9876543210fedcba9876543210fedcba98";

// Every solution in these tests is built with this folder, so a source of staging() / kSha1 is the
// staged file named by the record's own digest.
path staging() { return path::fromUnixyPath("/tmp/st/staging"); }

update_operation withType(update_operation operation, operation_type type) {
  operation.type = type;
  return operation;
}

// Sets only these three fields; the others keep the values of a default-constructed operation.
// Cases that need a source or permissions add them afterwards.
update_operation plain(operation_type type, path destination, std::uint64_t size) {
  update_operation operation;
  operation.type = type;
  operation.destination = std::move(destination);
  operation.size = size;
  return operation;
}

struct OperationCase {
  char const* name;
  update_operation operation;
};

// Lets a failing test print the short row name instead of the bytes of the whole record.
void PrintTo(OperationCase const& row, std::ostream* out) { *out << row.name; }

// Records whose paths and texts take every form the store knows, and the near misses of each.
std::vector<OperationCase> const kOperations = {
    {"CopyFromStaging", update_operation::CopyFile(staging() / kSha1, path::fromUnixyPath("a/b/file.txt"),
                                                   permissions::executable, kSha1, 1234)},
    {"DecompressFromStaging", update_operation::Decompress(staging() / kSha1, path::fromUnixyPath("f"),
                                                           permissions::none, kSha1, 0)},
    {"SourceNamedByAnotherSha1", update_operation::CopyFile(staging() / kOtherSha1, path::fromUnixyPath("f"),
                                                            permissions::none, kSha1, 7)},
    {"SourceInAnotherFolder", update_operation::CopyFile(path::fromUnixyPath("/tmp/st") / kSha1,
                                                         path::fromUnixyPath("f"), permissions::none, kSha1, 7)},
    {"SourceWithoutRoot", update_operation::CopyFile(path::fromUnixyPath("tmp/st/staging") / kSha1,
                                                     path::fromUnixyPath("f"), permissions::none, kSha1, 7)},
    {"SourceBelowTheStagedName", update_operation::CopyFile(staging() / kSha1 / "x", path::fromUnixyPath("f"),
                                                            permissions::none, kSha1, 7)},
    {"Sha1ThatIsNoDigest", update_operation::CopyFile(staging() / "s1", path::fromUnixyPath("f"),
                                                      permissions::executable, "s1", 9)},
    {"UppercaseSha1", update_operation::CopyFile(staging() / "0123456789ABCDEF0123456789ABCDEF01234567",
                                                 path::fromUnixyPath("f"), permissions::none,
                                                 "0123456789ABCDEF0123456789ABCDEF01234567", 9)},
    {"DestinationThatLooksStaged",
     withType(update_operation::CopyFile(path(), staging() / kSha1, permissions::none, kSha1, 3),
              operation_type::CopyFile)},
    {"LargestSize", plain(operation_type::DeleteFile, path::fromUnixyPath("big"),
                          std::numeric_limits<std::uint64_t>::max())},
    {"OddBytesInNames", plain(operation_type::Mkdir, path({"sp ace", std::string("\xc3\xa9\xff", 3), ".."}, ""),
                              update_operation::kDefaultSize)},
    {"EmptyPath", plain(operation_type::Rmdir, path(), update_operation::kDefaultSize)},
    {"Link", [] {
       // A link needs a source as well, which plain() does not set, so a lambda called on the spot
       // builds the record inside the initializer.
       update_operation operation = plain(operation_type::Mklink, path::fromUnixyPath("../lib/x.so"), 4096);
       operation.source = path::fromUnixyPath("lib/link");
       return operation;
     }()},
    {"SetPermissions", [] {
       // Built in place for the same reason: the permissions are the point of this row. As the
       // last row it also serves as the right-hand neighbour in the test below.
       update_operation operation = plain(operation_type::SetPermissions, path::fromUnixyPath("bin/run"), 4096);
       operation.permissions = permissions::executable;
       return operation;
     }()},
};

class PackedOperationTest : public testing::TestWithParam<OperationCase> {};

// Three records are added and all three compared. If the middle one were read with a wrong length,
// the record after it would start at the wrong place and differ too.
TEST_P(PackedOperationTest, ReadsBackAsAddedBetweenOtherRecords) {
  packed_solution packed(staging());
  // The record sits between two others, so that a wrong length shows in its neighbours too.
  update_operation const before = kOperations.front().operation;
  update_operation const after = kOperations.back().operation;
  // The loop variable is a copy, so moving from it leaves the test parameter and both neighbours
  // intact for the comparison below.
  for (update_operation operation : {before, GetParam().operation, after}) packed.operation(std::move(operation));
  ASSERT_EQ(packed.operationCount(), 3u);

  EXPECT_EQ(operationsOf(packed), (std::vector<update_operation>{before, GetParam().operation, after}));
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, PackedOperationTest, testing::ValuesIn(kOperations),
                         [](testing::TestParamInfo<OperationCase> const& info) {
                           return std::string(info.param.name);
                         });

// Fills every field these tests compare, so no record depends on a default. The content size is
// not part of it and is handed to packed_solution::download separately.
download_operation downloadOf(CompressionType compression, std::string sha1, std::string downloadSha1, std::string url,
                              std::uint64_t size, path destination) {
  download_operation download;
  download.compression = compression;
  download.sha1 = std::move(sha1);
  download.download_sha1 = std::move(downloadSha1);
  download.url = std::move(url);
  download.size = size;
  download.destination = std::move(destination);
  return download;
}

TEST(PackedSolution, ReadsDownloadsBackInOrderAndDropsThemWithoutTouchingTheSteps) {
  std::vector<download_operation> const downloads = {
      downloadOf(CompressionType::Lzma, kSha1, kOtherSha1, "https://cdn.example.invalid/objects/01/x", 77,
                 staging() / kSha1),
      downloadOf(CompressionType::Raw, kSha1, kSha1, "", 0, staging() / kOtherSha1),
      downloadOf(CompressionType::Unknown, "s3", "s3-zip", "http://127.0.0.1:1/a b", std::uint64_t{1} << 50,
                 path::fromUnixyPath("/elsewhere") / "s3"),
  };
  // Stored beside the download and apart from its own size. Zero and the largest 64-bit value show
  // that the whole range survives.
  std::vector<std::uint64_t> const contentSizes = {200, 0, std::numeric_limits<std::uint64_t>::max()};
  update_operation const step = kOperations.front().operation;
  packed_solution packed(staging());
  // An explicit copy is passed, because the originals are compared with what is read back.
  for (std::size_t i = 0; i < downloads.size(); ++i) packed.download(download_operation(downloads[i]), contentSizes[i]);
  packed.operation(update_operation(step));
  ASSERT_EQ(packed.downloadCount(), downloads.size());

  packed_solution::download_reader reader(packed);
  std::vector<download_operation> read;
  std::vector<std::uint64_t> readSizes;
  std::uint64_t contentSize = 0;
  // The same object is filled again on each pass, so next() has to overwrite every field. The
  // second download has an empty address, and one left over from the first would show up as a
  // difference.
  for (download_operation download; reader.next(download, contentSize);) {
    read.push_back(download);
    readSizes.push_back(contentSize);
  }
  EXPECT_EQ(read, downloads);
  EXPECT_EQ(readSizes, contentSizes);

  // Dropping the downloads must leave the operations readable, which the last check shows with the
  // one step added above.
  packed.dropDownloads();
  EXPECT_EQ(packed.downloadCount(), 0u);
  EXPECT_TRUE(downloadsOf(packed).empty());
  EXPECT_EQ(operationsOf(packed), std::vector<update_operation>{step});
}

// Each record is stored after what it shares with the one before: paths that are prefixes of
// each other, change roots or share nothing, and addresses that are prefixes of each other.
TEST(PackedSolution, RecordsThatShareTheirStartWithTheOneBeforeReadBackWhole) {
  // Going from "a/b/c" to "a/b" shortens the path, "a/b/c/d" extends it, "/a/b" adds a root, ""
  // shares nothing, and "x/b/c" differs at the start but has the same end. The list of addresses
  // must be as long as this one, since one index runs over both.
  std::vector<std::string> const paths = {"a/b/c", "a/b", "a/b/c/d", "/a/b", "a", "", "a/b/c", "x/b/c", "a/b/c"};
  std::vector<std::string> const urls = {"https://h/objects/ab/cd",
                                         "https://h/objects/ab",
                                         "https://h/objects/ab/cdef",
                                         "http://h/objects/ab/cdef",
                                         "",
                                         "https://h/objects/ab/cd",
                                         "https://h/objects/ab/cd",
                                         "z",
                                         "https://h/objects/ab/cd"};
  packed_solution packed(staging());
  std::vector<update_operation> steps;
  std::vector<download_operation> downloads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Destinations run through the list backwards while sources run forwards, so the two paths of
    // a record change independently: the second link has source "a/b" and destination "x/b/c".
    update_operation link = plain(operation_type::Mklink, path::fromUnixyPath(paths[paths.size() - 1 - i]), 4096);
    link.source = path::fromUnixyPath(paths[i]);
    steps.push_back(link);
    // The download digest equals the content digest in even rows and differs in odd ones, so both
    // cases follow each other throughout.
    downloads.push_back(downloadOf(CompressionType::Raw, kSha1, i % 2 == 0 ? kSha1 : kOtherSha1, urls[i], i,
                                   path::fromUnixyPath(paths[i])));
    packed.operation(update_operation(steps.back()));
    // Operations and downloads are added in turn, yet each kind must come back as its own unbroken
    // sequence.
    packed.download(download_operation(downloads.back()), i);
  }
  EXPECT_EQ(operationsOf(packed), steps);
  EXPECT_EQ(downloadsOf(packed), downloads);
}

// Enough records to fill many blocks, one of them longer than a block.
TEST(PackedSolution, KeepsTheOrderAcrossBlocks) {
  packed_solution packed(staging());
  std::vector<update_operation> added;
  for (int i = 0; i < 20000; ++i) {
    // The folder changes with each record and returns after 61, so neighbours share little more
    // than "dir": record 62 is "dir1/file62".
    std::string name = "dir" + std::to_string(i % 61) + "/file" + std::to_string(i);
    // One record in the middle gets a name of over 100,000 characters, with ordinary records
    // before and after it that must stay in place.
    if (i == 12345) name += "/" + std::string(100000, 'n');
    // The size equals the index, so a lost, repeated or swapped record is noticed.
    added.push_back(update_operation::CopyFile(staging() / kSha1, path::fromUnixyPath(name), permissions::none, kSha1,
                                               static_cast<std::uint64_t>(i)));
    packed.operation(update_operation(added.back()));
  }
  std::vector<update_operation> const read = operationsOf(packed);
  // The counts must agree before the loop indexes both lists.
  ASSERT_EQ(read.size(), added.size());
  // A fatal check ends the test at the first difference; otherwise one shifted record could report
  // thousands of failures.
  for (std::size_t i = 0; i < added.size(); ++i) ASSERT_EQ(read[i], added[i]) << "record " << i;
}

}  // namespace
}  // namespace trovel
