/*
 * Checks SHA-1 hashing from four sides: published digests, the openssl command, two block
 * transforms against each other, and the file reads behind a digest. The parameterized tests force
 * one transform in SetUp and then call SHA1 without naming it, so the forced choice is state that
 * the test bodies depend on. File contents are written to a temporary folder, hashed through a
 * file system object and compared with a reference. The last tests cover the error codes of failed
 * reads and the check that a text is a digest.
 */
#include "trovel/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"
#include "trovel/sha1_transform.h"

namespace {

using orvane::filesystem::path;
using orvane::filesystem::posix_filesystem;
using trovel::SHA1;
using trovel::Sha1Transform;

// The same size and seed give the same bytes on each run, because the output of mt19937_64 is
// fixed by the standard. Each byte takes the low 8 bits of one draw.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// The digest `openssl dgst -sha1` prints for `file`; empty when it could not be run.
std::string opensslSha1(std::string const& file) {
  // With -r the digest comes first on the line, before the file name, which is why the first 40
  // characters are enough. The path stands in single quotes, so it must not contain one itself.
  std::string const command = "openssl dgst -sha1 -r '" + file + "' 2>/dev/null";
  // pclose is the deleter, so the stream is closed on each return below. A unique_ptr does not
  // call its deleter for null, so a failed popen needs no special care.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  char line[256] = {};
  // No output, for example when the shell finds no openssl, ends here with an empty string. The
  // caller tells this from a digest by its length.
  if (!std::fgets(line, sizeof line, pipe.get())) return {};
  return std::string(line).substr(0, 40);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the text PrintTo
// writes, which may hold a blank, would not do here.
std::string transformName(testing::TestParamInfo<Sha1Transform> const& info) {
  return info.param == Sha1Transform::Extensions ? "Extensions" : "Portable";
}

}  // namespace

namespace trovel {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Sha1Transform and not in the unnamed one.
void PrintTo(Sha1Transform kind, std::ostream* out) {
  *out << (kind == Sha1Transform::Extensions ? "SHA extensions" : "portable");
}
}  // namespace trovel

namespace {

// Every test of this fixture runs once with each block transform forced.
class Sha1PerTransform : public testing::TestWithParam<Sha1Transform> {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so no result is credited
  // to a transform that was not in force.
  void SetUp() override {
    if (GetParam() == Sha1Transform::Extensions && !trovel::sha1ExtensionsAvailable())
      GTEST_SKIP() << "this processor has no SHA extensions";
    ASSERT_TRUE(trovel::sha1ForceTransform(GetParam()));
    // Asks which transform is active instead of relying on the return value of the force call
    // alone.
    ASSERT_EQ(trovel::sha1ActiveTransformKind(), GetParam());
  }
};

// Both kinds are listed on every machine. Where the processor lacks the extensions, those
// instances are reported as skipped rather than being absent.
INSTANTIATE_TEST_SUITE_P(Transforms, Sha1PerTransform,
                         testing::Values(Sha1Transform::Portable, Sha1Transform::Extensions), transformName);

// The lengths pick different padding cases. Padding takes at least 9 bytes: 3 bytes fit one
// 64-byte block, 56 bytes (448 bits) need 65 and so a second block, and 112 bytes (896 bits) end
// in the second block. One million bytes are exactly 15,625 blocks, so the padding gets a block of
// its own.
TEST_P(Sha1PerTransform, GivesTheFipsTestVectorDigests) {
  struct Case {
    char const* name;
    std::string message;
    char const* digest;
  };
  Case const cases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrs"
       "tu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"one million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SHA1::from_string(c.message), c.digest);
  }
}

// The expected digest comes from the same transform, so this test shows only that splitting the
// input changes nothing. That the digests themselves are right is shown by the fixed vectors.
TEST_P(Sha1PerTransform, PiecewiseUpdatesAndReuseGiveTheOneShotDigest) {
  std::string const message = randomBytes(1000, 7);
  std::string const expected = SHA1::from_string(message);
  SHA1 sha;
  // Sizes below, at and above one block leave a partly filled block at changing offsets between
  // calls, and 127 and 200 can complete more than one block in a call.
  for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 200u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    // The last piece is cut to what is left: with pieces of 3, 333 full ones are followed by a
    // single byte.
    for (std::size_t at = 0; at < message.size(); at += piece)
      sha.update(message.data() + at, std::min(piece, message.size() - at));
    // final() resets, so the same object serves the next row.
    EXPECT_EQ(sha.final(), expected);
  }
  // Nothing was added since the last final(), so this must be the digest of the empty message.
  EXPECT_EQ(sha.final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  sha.update(std::string("abc"));
  // Without a working reset() the result would be the digest of "abcabc".
  sha.reset();
  sha.update(std::string("abc"));
  EXPECT_EQ(sha.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A 55-byte tail plus 9 bytes of padding just fills a block, while 56 spills into another; 119 and
// 120 repeat this one block later. The sizes of 65536 * 3 plus a tail put the same edges after
// three full reads.
TEST_P(Sha1PerTransform, FileDigestsMatchOpenssl) {
  // Around the 64-byte block and padding boundaries, and around the 65,536-byte reads.
  std::size_t const sizes[] = {0,
                               1,
                               55,
                               56,
                               63,
                               64,
                               65,
                               119,
                               120,
                               127,
                               128,
                               129,
                               65535,
                               65536,
                               65537,
                               131071,
                               131072,
                               131073,
                               65536 * 3 + 55,
                               65536 * 3 + 56,
                               65536 * 3 + 64,
                               1000003};
  testing_support::TempDir dir;
  posix_filesystem fs;
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string const file = dir / ("f" + std::to_string(size));
    // The seed depends on the size, so a file is not merely a longer copy of the one before.
    std::string const bytes = randomBytes(size, size + 1);
    testing_support::writeFile(file, bytes);
    std::string const reference = opensslSha1(file);
    // Stops here when there is no reference, so that a missing openssl is not reported as a wrong
    // digest.
    ASSERT_EQ(reference.size(), 40u) << "openssl could not be run";

    // Starts out as an error, so the check below passes only if from_file clears it on success.
    std::error_code ec = std::make_error_code(std::errc::io_error);
    std::optional<std::string> const digest = SHA1::from_file(fs, path::fromUnixyPath(file), ec);
    ASSERT_TRUE(digest.has_value()) << ec.message();
    EXPECT_FALSE(ec);
    EXPECT_EQ(*digest, reference);
    EXPECT_EQ(SHA1::from_string(bytes), reference);
  }
}

// Calls both transforms directly, so it needs neither the fixture nor a forced choice. The start
// state is random instead of the fixed SHA-1 one, as a transform meets arbitrary states after its
// first block.
TEST(Sha1Transforms, AgreeOnManyBlocksFromAnyState) {
  if (!trovel::sha1ExtensionsAvailable()) GTEST_SKIP() << "this processor has no SHA extensions";
  std::mt19937 engine(42);
  for (std::size_t blocks : {1u, 2u, 3u, 17u, 1024u}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    std::string const data = randomBytes(blocks * 64, blocks);
    std::uint32_t portable[5];
    for (std::uint32_t& word : portable) word = engine();
    std::uint32_t extensions[5];
    // Both must start from the same words. The copy is made before the calls because each
    // transform updates its state in place.
    std::copy(std::begin(portable), std::end(portable), std::begin(extensions));
    // The last argument counts blocks, not bytes: 17 blocks go with 1,088 bytes of data.
    trovel::sha1TransformPortable(portable, reinterpret_cast<unsigned char const*>(data.data()), blocks);
    trovel::sha1TransformExtensions(extensions, reinterpret_cast<unsigned char const*>(data.data()), blocks);
    EXPECT_TRUE(std::equal(std::begin(portable), std::end(portable), std::begin(extensions)));
  }
}

// The real POSIX file system, recording the size of every read it is asked for and gives.
class ReadRecordingFilesystem : public posix_filesystem {
 public:
  // The request is noted before the real call and the result after it. Since out.size() is
  // recorded, the lists match only if each read replaces the contents of out instead of appending.
  bool read_file(orvane::filesystem::file_handle const& file, std::string& out, std::size_t count,
                 std::error_code& ec) const override {
    requested.push_back(count);
    bool const ok = posix_filesystem::read_file(file, out, count, ec);
    delivered.push_back(out.size());
    return ok;
  }
  // Mutable because read_file is const in the base class and still has to record.
  mutable std::vector<std::size_t> requested;
  mutable std::vector<std::size_t> delivered;
};

// A short read does not end the loop, only an empty one does: 65,537 bytes arrive as 65536, 1 and
// 0.
TEST(Sha1File, ReadsInChunksOf65536UntilAnEmptyRead) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> reads;
  };
  Case const cases[] = {
      {0, {0}},
      {1, {1, 0}},
      {65535, {65535, 0}},
      {65536, {65536, 0}},
      {65537, {65536, 1, 0}},
      {131072, {65536, 65536, 0}},
  };
  testing_support::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::string const file = dir / ("f" + std::to_string(c.size));
    testing_support::writeFile(file, std::string(c.size, 'x'));
    // A new object for each case, so the recorded lists start empty.
    ReadRecordingFilesystem fs;
    std::error_code ec;
    EXPECT_TRUE(SHA1::from_file(fs, path::fromUnixyPath(file), ec).has_value());
    EXPECT_EQ(fs.delivered, c.reads);
    // The full chunk size is asked for each time, even for the read that finds the end.
    EXPECT_EQ(fs.requested, std::vector<std::size_t>(c.reads.size(), 65536));
  }
}

TEST(Sha1File, FailuresGiveNoDigestAndTheError) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "present", "x");
  struct Case {
    char const* name;
    std::string file;
    std::errc error;
  };
  Case const cases[] = {
      {"missing file", dir / "missing", std::errc::no_such_file_or_directory},
      {"below a regular file", dir / "present/below", std::errc::not_a_directory},
      // A directory opens as a stream; its read fails as a stream error.
      {"a directory", dir.path(), std::errc::io_error},
  };
  posix_filesystem fs;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    EXPECT_FALSE(SHA1::from_file(fs, path::fromUnixyPath(c.file), ec).has_value());
    // Two error_code values are equal only if their categories match too, so the error has to be
    // in the generic category that make_error_code uses for errc.
    EXPECT_EQ(ec, std::make_error_code(c.error)) << ec.message();
  }
}

// Every byte value at the first, a middle and the last place of a digest: only 0-9 and a-f are
// digits, and only 40 of them make a digest.
TEST(Sha1Text, OnlyFortyLowercaseHexadecimalDigitsAreADigest) {
  std::string const digest = "0123456789abcdef0123456789abcdef01234567";
  // The unchanged text must pass first; otherwise the refusals below would prove nothing about the
  // replaced byte.
  ASSERT_TRUE(trovel::isSha1Text(digest));
  for (std::size_t const at : {std::size_t{0}, std::size_t{17}, std::size_t{39}}) {
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = digest;
      text[at] = static_cast<char>(byte);
      bool const digit = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
      EXPECT_EQ(trovel::isSha1Text(text), digit) << "byte " << byte << " at " << at;
    }
  }
  // Lengths 0, 39 and 41, then the right length with uppercase digits.
  for (std::string const& other : {std::string(), digest.substr(1), digest + "0", std::string(40, 'F')}) {
    EXPECT_FALSE(trovel::isSha1Text(other)) << other;
  }
}

}  // namespace
