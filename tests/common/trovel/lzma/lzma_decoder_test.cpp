/*
 * Checks a streaming decoder for the LZMA Alone format: a 13-byte header followed by compressed
 * data, written in pieces of any size and passed on decoded to a sink. Streams are produced by
 * command-line encoders and by the LZMA SDK, then fed in whole, split at random or cut at chosen
 * offsets. A decoder is used by calling write() until the input ends and then finish(), whose
 * result tells whether the stream was complete. A refused write resets the decoder. Several tests
 * compare its exact messages on standard error, so changing their wording means changing the
 * tests.
 */
#include "trovel/lzma_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "LzmaEnc.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using trovel::LZMADecoder;

// Runs a program (looked up in PATH) with its standard output discarded and returns its exit
// status, -1 when it could not run.
int run(std::vector<std::string> arguments) {
  // The pointers lead into the strings of `arguments`, which is taken by value so that they are
  // writable and live until the child has been started. The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child is its standard output; standard error stays connected, so an
  // encoder's complaints remain visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Returns an error number directly, with 0 for success. The file actions are destroyed before it
  // is examined, so that both outcomes release them.
  int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and counts as -1, just like one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- inputs ---------------------------------------------------------------------------------

std::string randomBytes(std::size_t size, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so each run tests the same bytes.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Compressible text with matches both near and far (repeats of a 40 KB random block).
std::string repetitiveText(std::size_t size) {
  std::string const block = randomBytes(40000, 7);
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line % 97) + " of the update manifest\n";
    if (line % 500 == 0) text += block;
  }
  // The loop may overshoot by a line or a whole block; this cuts the text to the exact size.
  text.resize(size);
  return text;
}

struct Input {
  char const* name;
  std::string bytes;
};

// The sizes lie around the decoder's output chunk of 65,536 bytes: one byte less, exactly one
// chunk, and somewhat more. The empty input checks a stream that has a header but no output.
std::vector<Input> inputs() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"random 65535", randomBytes(65535, 1)},
      {"random 65536", randomBytes(65536, 2)},
      {"random 70000", randomBytes(70000, 3)},
      {"text 300000", repetitiveText(300000)},
  };
}

// --- encoders -------------------------------------------------------------------------------

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
// The SDK calls back through these two functions for its memory. The same allocator serves the
// encoder here and the SDK decoder used further down.
ISzAlloc kAllocator = {allocate, release};

// The SDK encoder with a header written here: the size, or all bits set with an end mark.
std::string encodeWithSdk(std::string const& input, bool knownSize, bool endMark) {
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  // A dictionary of 1 MiB is larger than any input in these tests, so matches can reach back to
  // the start of the input.
  properties.dictSize = 1 << 20;
  // Random input does not shrink and can even grow a little. Half the size again plus 1024 bytes
  // leaves room for that, and also for an empty input with an end mark.
  std::vector<unsigned char> packed(input.size() + input.size() / 2 + 1024);
  SizeT packedSize = packed.size();
  // Five property bytes, filled in by LzmaEncode, are followed by eight bytes for the size,
  // written below.
  unsigned char header[13];
  SizeT propertiesSize = LZMA_PROPS_SIZE;
  SRes const result =
      LzmaEncode(packed.data(), &packedSize, reinterpret_cast<unsigned char const*>(input.data()), input.size(),
                 &properties, header, &propertiesSize, endMark ? 1 : 0, nullptr, &kAllocator, &kAllocator);
  EXPECT_EQ(result, SZ_OK);
  std::uint64_t const size = knownSize ? input.size() : ~std::uint64_t{0};
  // The size is stored with its lowest byte first: 70000 is 0x11170 and becomes 70 11 01 and five
  // zero bytes. An unknown size becomes eight bytes of 0xff.
  for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<unsigned char>(size >> (8 * i));
  return std::string(reinterpret_cast<char*>(header), 13) +
         std::string(reinterpret_cast<char*>(packed.data()), packedSize);
}

// A command-line encoder run on a real file; empty (and a test failure) when it fails.
std::string encodeWithTool(std::string const& input, std::vector<std::string> command) {
  // The directory has to live until the result has been read back at the end of the function.
  TempDir dir;
  writeFile(dir / "input", input);
  for (auto& argument : command) {
    // IN and OUT are placeholders for paths known only now. The xz command has no OUT because xz
    // itself names its result by adding ".lzma" to the input's name.
    if (argument == "IN") argument = dir / "input";
    if (argument == "OUT") argument = dir / "input.lzma";
  }
  // The empty result is too short to hold a header, so the round-trip test stops at its size
  // check.
  if (run(command) != 0) {
    ADD_FAILURE() << "encoder failed: " << command[0];
    return {};
  }
  return readFile(dir / "input.lzma");
}

// `knownSize` tells whether the header announces the size, and the tests choose their expectations
// by it. The lambdas capture nothing, so they convert to the plain function pointer.
struct Encoder {
  char const* name;
  bool knownSize;
  std::string (*encode)(std::string const&);
};

// The first three rows need xz and lzma_alone in PATH. A stream with neither a size nor an end
// mark is not listed, because it cannot be recognized as complete; it has a test of its own.
Encoder const kEncoders[] = {
    {"xz --format=lzma (unknown size, end mark)", false,
     [](std::string const& in) {
       return encodeWithTool(in, {"xz", "--format=lzma", "-k", "-f", "IN"});
     }},
    {"lzma_alone e (known size, no end mark)", true,
     [](std::string const& in) {
       return encodeWithTool(in, {"lzma_alone", "e", "IN", "OUT"});
     }},
    {"lzma_alone e -eos (unknown size, end mark)", false,
     [](std::string const& in) {
       return encodeWithTool(in, {"lzma_alone", "e", "IN", "OUT", "-eos"});
     }},
    {"LzmaEnc (known size, no end mark)", true, [](std::string const& in) { return encodeWithSdk(in, true, false); }},
    {"LzmaEnc (known size, end mark)", true, [](std::string const& in) { return encodeWithSdk(in, true, true); }},
    {"LzmaEnc (unknown size, end mark)", false, [](std::string const& in) { return encodeWithSdk(in, false, true); }},
};

// --- feeding --------------------------------------------------------------------------------

// Feeds `stream` in chunks of 1..maxChunk bytes (chosen by `seed`); false on the first
// refused write.
bool feed(LZMADecoder& decoder, std::string const& stream, std::size_t maxChunk, unsigned seed) {
  // A fixed seed makes the sequence of chunk sizes repeatable, so a failing split can be run again
  // from the seed shown in the trace.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::size_t> chunk(1, maxChunk);
  for (std::size_t at = 0; at < stream.size();) {
    // The last chunk is cut to what is left. With a limit of 1 << 30 the first draw nearly always
    // exceeds the whole stream, which is then written at once.
    std::size_t const length = std::min(chunk(generator), stream.size() - at);
    if (!decoder.write(stream.data() + at, length)) return false;
    at += length;
  }
  return true;
}

// What the sink received: all bytes in order, and the size of the largest single call.
struct Collected {
  std::string bytes;
  std::size_t largestChunk = 0;
};

// The sink refers to `collected` and does not own it, so the object must outlive the decoder.
// Returning true tells the decoder that the chunk was accepted.
LZMADecoder::Sink collectInto(Collected& collected) {
  return [&collected](std::string_view chunk) {
    collected.bytes.append(chunk);
    collected.largestChunk = std::max(collected.largestChunk, chunk.size());
    return true;
  };
}

// --- round trips ----------------------------------------------------------------------------

TEST(LZMADecoder, EveryEncoderRoundTripsInRandomChunkSizes) {
  struct Feeding {
    std::size_t maxChunk;
    unsigned seed;
  };
  // In order: practically whole streams, small chunks that split the header, very small ones, and
  // chunks around the size of an output chunk.
  Feeding const feedings[] = {{std::size_t(1) << 30, 1}, {16, 2}, {3, 3}, {70000, 4}};
  auto const allInputs = inputs();
  for (auto const& encoder : kEncoders) {
    for (auto const& input : allInputs) {
      std::string const stream = encoder.encode(input.bytes);
      ASSERT_GE(stream.size(), 13u) << encoder.name << " / " << input.name;
      // Bytes 5 to 12 hold the size. This checks the encoder before the decoder is judged, since a
      // wrong `knownSize` in the table would make later expectations meaningless.
      bool const headerHasSize = stream.substr(5, 8) != std::string(8, '\xff');
      ASSERT_EQ(headerHasSize, encoder.knownSize) << encoder.name;
      for (auto const& feeding : feedings) {
        SCOPED_TRACE(std::string(encoder.name) + " / " + input.name + " / chunks up to " +
                     std::to_string(feeding.maxChunk) + ", seed " + std::to_string(feeding.seed));
        Collected collected;
        LZMADecoder decoder(collectInto(collected));
        // A refused write ends the test here, since the checks below would then examine a decoder
        // that has been reset.
        ASSERT_TRUE(feed(decoder, stream, feeding.maxChunk, feeding.seed));
        EXPECT_TRUE(decoder.finish());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes of
        // binary data; the sizes in the message are enough to start from.
        EXPECT_TRUE(collected.bytes == input.bytes)
            << "decoded " << collected.bytes.size() << " of " << input.bytes.size() << " bytes, or other bytes";
        EXPECT_LE(collected.largestChunk, 65536u);
      }
    }
  }
}

TEST(LZMADecoder, DecodesAgainAfterResetWithTheSameSink) {
  std::string const input = repetitiveText(100000);
  std::string const stream = encodeWithSdk(input, true, false);
  Collected collected;
  LZMADecoder decoder(collectInto(collected));
  // Stops in the middle of the data so that reset() has a partly used state to discard.
  ASSERT_TRUE(decoder.write(stream.substr(0, stream.size() / 2)));
  decoder.reset();
  // The sink may already have received part of the first attempt. reset() does not take that back,
  // so the test clears it.
  collected.bytes.clear();
  ASSERT_TRUE(decoder.write(stream));
  EXPECT_TRUE(decoder.finish());
  EXPECT_TRUE(collected.bytes == input);
}

// --- incomplete streams ---------------------------------------------------------------------

TEST(LZMADecoder, TruncatedStreamsFailFinish) {
  std::string const input = randomBytes(70000, 11);
  for (auto const& encoder : kEncoders) {
    std::string const stream = encoder.encode(input);
    // The cuts cover nothing at all, the end of the property bytes, one byte short of the header,
    // the bare header, a few data bytes, and half the stream.
    std::size_t const cuts[] = {0, 5, 12, 13, 20, stream.size() / 2};
    for (std::size_t cut : cuts) {
      SCOPED_TRACE(std::string(encoder.name) + ", cut after " + std::to_string(cut) + " bytes");
      Collected collected;
      LZMADecoder decoder(collectInto(collected));
      testing::internal::CaptureStderr();
      // Missing input is no error while writing, since more could still come; the verdict falls in
      // finish().
      bool const written = decoder.write(stream.substr(0, cut));
      bool const finished = decoder.finish();
      std::string const errors = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(written);
      EXPECT_FALSE(finished);
      EXPECT_LT(collected.bytes.size(), input.size());
      // A stream of unknown size that started decoding reports why it is not finished.
      if (!encoder.knownSize && cut >= 13) {
        EXPECT_NE(errors.find("LZMA finishing with bad status: "), std::string::npos);
      }
    }
  }
}

TEST(LZMADecoder, UnknownSizeStreamWithoutItsEndMarkFailsFinish) {
  std::string const input = repetitiveText(50000);
  // Encoded without end mark but announcing no size: the decoder cannot know it is complete.
  std::string stream = encodeWithSdk(input, true, false);
  // Overwrites the announced size with the value for "unknown" and leaves the compressed data as
  // it is.
  std::fill(stream.begin() + 5, stream.begin() + 13, '\xff');
  Collected collected;
  LZMADecoder decoder(collectInto(collected));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(decoder.write(stream));
  EXPECT_FALSE(decoder.finish());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LZMA finishing with bad status: "), std::string::npos);
  // The output is complete even so; what fails is the proof that it is complete.
  EXPECT_TRUE(collected.bytes == input);
}

// --- refused input --------------------------------------------------------------------------

TEST(LZMADecoder, BadPropertyByteIsUnsupportedOnceTheHeaderIsComplete) {
  std::string stream = encodeWithSdk("some text", true, false);
  stream[0] = static_cast<char>(225);  // lc/lp/pb byte beyond 9 * 5 * 5 - 1
  LZMADecoder decoder([](std::string_view) { return true; });
  testing::internal::CaptureStderr();
  // Twelve bytes are accepted although the first is already bad, because the header is examined as
  // a whole. The 13th byte completes it and brings the refusal.
  EXPECT_TRUE(decoder.write(stream.substr(0, 12)));
  EXPECT_FALSE(decoder.write(stream.substr(12, 1)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unsupported data - does not seem to be LZMA Alone\nUnLZMA failed: resetting state.\n");
  // After the reset the decoder has no header, so finish() fails as it does for a new decoder.
  EXPECT_FALSE(decoder.finish());
}

TEST(LZMADecoder, RefusedInputIsReportedAndResetsTheDecoder) {
  // At 200,000 bytes the output is longer than three chunks, so the failing sink is certain to be
  // handed a full chunk of 65,536 bytes, the size named in the expected message.
  std::string const input = randomBytes(200000, 5);
  std::string const known = encodeWithSdk(input, true, false);
  std::string const unknown = encodeWithSdk(input, false, true);

  struct Case {
    char const* name;
    std::string stream;
    bool sinkWorks;
    std::string expectedErrors;
  };
  std::string corrupt = known;
  // Index 13 is the first byte after the header.
  corrupt[13] = '\x01';  // the range coder's first byte is always zero
  Case const cases[] = {
      {"corrupt data", corrupt, true, "LZMA error from LzmaDec_DecodeToBuf: 1\nUnLZMA failed: resetting state.\n"},
      {"failing sink", known, false,
       "LZMA node failed to pass extracted data further. Size: 65536\nUnLZMA failed: resetting state.\n"},
      {"bytes after the end mark", unknown + "trailing", true,
       "Something even worse happened with LZMA: 0\nUnLZMA failed: resetting state.\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // A variable that the sink reads by reference, so that the same decoder can first meet a
    // failing sink and then a working one.
    bool sinkWorks = c.sinkWorks;
    Collected collected;
    LZMADecoder decoder([&](std::string_view chunk) {
      collected.bytes.append(chunk);
      return sinkWorks;
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decoder.write(c.stream));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectedErrors);
    EXPECT_FALSE(decoder.finish());

    // The failure reset the decoder: a good stream decodes from its first byte.
    sinkWorks = true;
    collected.bytes.clear();
    // Neither reset() nor a new decoder is used here, so this passes only if the refused write
    // left the decoder ready for a new stream.
    ASSERT_TRUE(decoder.write(known));
    EXPECT_TRUE(decoder.finish());
    EXPECT_TRUE(collected.bytes == input);
  }
}

TEST(LZMADecoder, BytesAfterAStreamOfKnownSizeAreIgnored) {
  std::string const input = repetitiveText(70000);
  Collected collected;
  LZMADecoder decoder(collectInto(collected));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(decoder.write(encodeWithSdk(input, true, false) + "trailing bytes"));
  // A separate write after the last decoded byte has to be accepted too, not only surplus bytes in
  // the same write.
  EXPECT_TRUE(decoder.write("more"));
  EXPECT_TRUE(decoder.finish());
  // Ignored bytes must not leave a message either.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(collected.bytes == input);
}

// The outcome must be a property of the stream, not of the caller's buffer size. Each stream is
// therefore fed in three ways that must agree.
TEST(LZMADecoder, VerdictAndBytesDoNotDependOnHowTheStreamIsSplit) {
  std::string const text = repetitiveText(70000);
  std::string const unknown = encodeWithSdk(text, false, true);
  struct Case {
    char const* name;
    std::string stream;
    bool accepted;
    // Compared only for accepted streams; the refused rows carry 0 as a filler.
    std::size_t decodedSize;
  };
  // The literal of the first row contains zero bytes, so its length of 23 is passed explicitly: 13
  // for the header and 10 for the data.
  Case const cases[] = {
      // Announces 3 bytes; after them the range coder is not at rest and no end mark follows.
      // Decoded at once this was refused, byte by byte accepted.
      {"known size, data after the last byte that is no end mark",
       std::string("\x5d\x00\x00\x01\x84\x03\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x00\x00\x00\x00\x78\xe4\x19\x7f\x00",
                   23),
       true, 3},
      {"known size, trailing bytes", encodeWithSdk(text, true, false) + "trailing bytes", true, text.size()},
      {"known size with end mark", encodeWithSdk(text, true, true), true, text.size()},
      {"unknown size, bytes after the end mark", unknown + "trailing", false, 0},
      {"unknown size, cut before the end mark", unknown.substr(0, unknown.size() - 3), false, 0},
  };
  struct Feeding {
    char const* name;
    std::size_t maxChunk;
  };
  Feeding const feedings[] = {{"at once", std::size_t(1) << 30}, {"byte by byte", 1}, {"chunks up to 7", 7}};
  for (auto const& c : cases) {
    std::string firstBytes;
    for (auto const& feeding : feedings) {
      SCOPED_TRACE(std::string(c.name) + ", " + feeding.name);
      Collected collected;
      LZMADecoder decoder(collectInto(collected));
      testing::internal::CaptureStderr();
      // finish() runs only when all writes were accepted. A stream thus counts as refused whether
      // a write or finish() rejects it, and different splits may differ in that.
      bool const accepted = feed(decoder, c.stream, feeding.maxChunk, 12) && decoder.finish();
      std::string const errors = testing::internal::GetCapturedStderr();
      EXPECT_EQ(accepted, c.accepted) << errors;
      if (!c.accepted) continue;
      EXPECT_EQ(collected.bytes.size(), c.decodedSize);
      // The first feeding supplies the reference for the others, so "at once" has to stay first in
      // the table.
      if (&feeding == &feedings[0]) {
        firstBytes = collected.bytes;
      } else {
        EXPECT_TRUE(collected.bytes == firstBytes) << "other bytes than decoded at once";
      }
    }
  }
}

TEST(LZMADecoder, RunAtTheEndJustPastAnOutputChunkIsDecodedCompletely) {
  // The last compressed bytes of a long run stand for kilobytes of output. Decoded in one write,
  // a stream a little longer than two 65,536-byte output chunks once stopped at the chunk
  // boundary with those bytes still inside the decoder, and finish() refused it.
  struct Case {
    char const* name;
    std::size_t size;
    char filler;
    bool knownSize;
  };
  // Two output chunks are 131,072 bytes, so these sizes lie 4, 144 and 18 bytes beyond the
  // boundary.
  Case const cases[] = {
      {"zeros, 131076 bytes, known size", 131076, '\0', true},
      {"zeros, 131216 bytes, known size", 131216, '\0', true},
      {"letters, 131090 bytes, known size", 131090, 'x', true},
      {"zeros, 131076 bytes, unknown size", 131076, '\0', false},
  };
  for (auto const& c : cases) {
    // The random start of 1000 bytes gives the stream some ordinary data before the long run of
    // one filler byte.
    std::string input = randomBytes(1000, 1);
    input.resize(c.size, c.filler);
    // An end mark is written exactly when the size is not announced, so both kinds of stream can
    // be recognized as complete.
    std::string const stream = encodeWithSdk(input, c.knownSize, !c.knownSize);
    for (std::size_t maxChunk : {std::size_t(1) << 30, std::size_t(5000)}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks up to " + std::to_string(maxChunk));
      Collected collected;
      LZMADecoder decoder(collectInto(collected));
      testing::internal::CaptureStderr();
      bool const accepted = feed(decoder, stream, maxChunk, 14) && decoder.finish();
      std::string const errors = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(accepted) << errors;
      EXPECT_EQ(collected.bytes.size(), input.size());
      EXPECT_TRUE(collected.bytes == input);
    }
  }
}

// The input offsets at which decoding `stream` in one piece fills a whole 65,536-byte output
// chunk, found with the SDK itself: a write that ends there leaves the decoder with a full chunk
// and no input.
std::vector<std::size_t> offsetsFillingAnOutputChunk(std::string const& stream) {
  constexpr std::size_t kChunk = 65536;
  auto const* bytes = reinterpret_cast<unsigned char const*>(stream.data());
  CLzmaDec state;
  LzmaDec_Construct(&state);
  // Reads the five property bytes and allocates memory to match; LzmaDec_Init then has to prepare
  // the state before the first decoding call.
  EXPECT_EQ(LzmaDec_Allocate(&state, bytes, LZMA_PROPS_SIZE, &kAllocator), SZ_OK);
  LzmaDec_Init(&state);
  std::vector<unsigned char> output(kChunk);
  std::vector<std::size_t> offsets;
  std::size_t at = 13;
  for (;;) {
    // Both lengths go in as the space and input available and come back as the amounts used, so
    // they are set anew for each round.
    SizeT outLength = kChunk;
    SizeT inLength = stream.size() - at;
    ELzmaStatus status;
    if (LzmaDec_DecodeToBuf(&state, output.data(), &outLength, bytes + at, &inLength, LZMA_FINISH_ANY, &status) !=
        SZ_OK) {
      // Leaves the loop instead of the function so that the decoder's memory is still released.
      break;
    }
    at += inLength;
    if (outLength == kChunk) offsets.push_back(at);
    // No output and no input used means that further calls would change nothing; without this the
    // loop would not end.
    if (outLength == 0 && inLength == 0) break;
  }
  LzmaDec_Free(&state, &kAllocator);
  return offsets;
}

TEST(LZMADecoder, AWriteEndingWhereAnOutputChunkFillsStillAcceptsTheStream) {
  // Once, the extra decoding call after a full output chunk, made with no input left, reported
  // "needs more input" as an error and a valid stream was refused.
  struct Case {
    char const* name;
    std::string input;
  };
  std::string zerosAfterText = repetitiveText(5000);
  // The zeros compress to very little, so several output chunks are filled from a short stretch of
  // input near the end of the stream.
  zerosAfterText.resize(400000, '\0');
  Case const cases[] = {
      {"text 300000", repetitiveText(300000)},
      {"random 200000", randomBytes(200000, 21)},
      {"text, then zeros", zerosAfterText},
  };
  // Counts the splits tried, so that the check at the end can show that the loops did real work.
  std::size_t splits = 0;
  for (auto const& c : cases) {
    for (bool knownSize : {true, false}) {
      std::string const stream = encodeWithSdk(c.input, knownSize, !knownSize);
      std::vector<std::size_t> const offsets = offsetsFillingAnOutputChunk(stream);
      // Each input is longer than one output chunk, so an empty list would mean that the search
      // failed and nothing was tested.
      ASSERT_FALSE(offsets.empty()) << c.name;
      for (std::size_t offset : offsets) {
        // Tries up to two bytes on either side of the offset, as far as the stream reaches. A text
        // of 300,000 bytes fills four chunks (262,144 bytes), which gives at most four offsets
        // with five splits each. Offsets are at least 13, so subtracting 2 cannot wrap around.
        for (std::size_t split = offset - 2; split <= offset + 2 && split <= stream.size(); ++split) {
          SCOPED_TRACE(std::string(c.name) + (knownSize ? ", known size" : ", unknown size") + ", split after " +
                       std::to_string(split) + " of " + std::to_string(stream.size()) + " bytes");
          ++splits;
          Collected collected;
          LZMADecoder decoder(collectInto(collected));
          testing::internal::CaptureStderr();
          bool const accepted = decoder.write(stream.data(), split) &&
                                decoder.write(stream.data() + split, stream.size() - split) && decoder.finish();
          std::string const errors = testing::internal::GetCapturedStderr();
          EXPECT_TRUE(accepted) << errors;
          EXPECT_TRUE(collected.bytes == c.input) << "decoded " << collected.bytes.size() << " bytes";
        }
      }
    }
  }
  EXPECT_GT(splits, 20u);
}

TEST(LZMADecoder, FinishWithoutACompleteHeaderFails) {
  LZMADecoder decoder([](std::string_view) { return true; });
  // Called on a decoder that has received nothing, and again below after three of the 13 header
  // bytes.
  EXPECT_FALSE(decoder.finish());
  EXPECT_TRUE(decoder.write("\x5d\x00\x00", 3));
  EXPECT_FALSE(decoder.finish());
}

// --- output limit ---------------------------------------------------------------------------

TEST(LZMADecoder, OutputLimitStopsDecodingPastTheAnnouncedSize) {
  std::string const input = repetitiveText(150000);
  struct Case {
    char const* name;
    std::string stream;
    std::uint64_t limit;
    bool accepted;
  };
  // The limit is inclusive: an output of exactly 150,000 bytes passes with that limit and is
  // refused with 149,999. Both kinds of header are covered, since only one announces its size in
  // advance.
  Case const cases[] = {
      {"known size at the limit", encodeWithSdk(input, true, false), input.size(), true},
      {"unknown size at the limit", encodeWithSdk(input, false, true), input.size(), true},
      {"known size one past the limit", encodeWithSdk(input, true, false), input.size() - 1, false},
      {"unknown size far past the limit", encodeWithSdk(input, false, true), 1000, false},
      {"empty output, limit zero", encodeWithSdk("", false, true), 0, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Collected collected;
    LZMADecoder decoder(collectInto(collected));
    // Set before the first write, so it is already in force when the header is read.
    decoder.setOutputLimit(c.limit);
    testing::internal::CaptureStderr();
    bool const accepted = feed(decoder, c.stream, 5000, 9) && decoder.finish();
    std::string const errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted) << errors;
    // Holds for refused streams as well: with a limit of 1000 the sink must not receive more than
    // 1000 bytes before the refusal.
    EXPECT_LE(collected.bytes.size(), c.limit);
    if (!c.accepted) {
      EXPECT_EQ(errors, "LZMA output exceeds the expected " + std::to_string(c.limit) +
                            " bytes\nUnLZMA failed: resetting state.\n");
    }
  }
}

TEST(LZMADecoder, OutputLimitKeepsFarMatchesDecodableWithAHugeAnnouncedDictionary) {
  // Matches reach back up to ~40 KB; the header claims a 4 GB dictionary, which the limit
  // shrinks to what the output can need.
  std::string const input = repetitiveText(120000);
  std::string stream = encodeWithSdk(input, true, false);
  // Bytes 1 to 4 hold the dictionary size, lowest byte first. Raising it does not change the
  // meaning of the compressed data, which was made with a smaller dictionary.
  std::fill(stream.begin() + 1, stream.begin() + 5, '\xff');
  Collected collected;
  LZMADecoder decoder(collectInto(collected));
  // Has to precede the first write, because the dictionary size is taken from the header. The
  // exact output size is the tightest limit that still accepts the stream.
  decoder.setOutputLimit(input.size());
  ASSERT_TRUE(feed(decoder, stream, 777, 10));
  EXPECT_TRUE(decoder.finish());
  EXPECT_TRUE(collected.bytes == input);
}

}  // namespace
