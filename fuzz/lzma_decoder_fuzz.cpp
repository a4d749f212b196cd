// trovel::LZMADecoder fed in chunks whose sizes come from the input. Input layout:
//   byte 0      largest chunk: 1 << (byte % 12) bytes (chunks of 0 bytes occur too)
//   bytes 1-2   seed of the chunk-size sequence
//   bytes 3-5   output limit, little-endian, below 1 MiB
//   the rest    the LZMA-alone stream
// The decoder always runs with an output limit, as downloads do (the file's announced size): a
// hostile header may otherwise ask for a dictionary of gigabytes.
// Beyond not crashing: decoding in chunks gives the same result and the same bytes as decoding
// the stream in one write, also when a write ends exactly where the decoder fills a whole output
// chunk; a reset decoder decodes it again identically; a stream of known size
// that decodes completely yields exactly that many bytes; the limit is never passed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "trovel/lzma_decoder.h"

namespace {

using fuzz_support::printable;

constexpr std::size_t kControlBytes = 6;
constexpr std::size_t kHeaderSize = 13;

struct Outcome {
  bool written = true;  // every write succeeded
  bool finished = false;
  std::string output;
  bool operator==(Outcome const&) const = default;
};

std::string describe(Outcome const& outcome) {
  return std::string(outcome.written ? "written" : "write failed") +
         (outcome.finished ? ", finished" : ", not finished") + ", " + std::to_string(outcome.output.size()) + " bytes";
}

// Small deterministic sequence of chunk sizes in [0, largest].
class ChunkSizes {
 public:
  ChunkSizes(std::uint16_t seed, std::size_t largest) : state(seed | 0x10000u), largest(largest) {}
  std::size_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % (largest + 1);
  }

 private:
  std::uint32_t state;
  std::size_t largest;
};

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc kAllocator = {allocate, release};

// The input offsets (at most kMostSplits) at which decoding the stream in one piece fills a whole
// 65,536-byte output chunk, found with the SDK itself, within `limit` bytes of output.
std::vector<std::size_t> offsetsFillingAnOutputChunk(std::string_view stream, std::uint64_t limit) {
  constexpr std::size_t kChunk = 65536;
  constexpr std::size_t kMostSplits = 8;
  std::vector<std::size_t> offsets;
  if (stream.size() < kHeaderSize) return offsets;
  auto const* bytes = reinterpret_cast<unsigned char const*>(stream.data());
  unsigned char properties[LZMA_PROPS_SIZE];
  std::memcpy(properties, bytes, LZMA_PROPS_SIZE);
  // As the decoder does under a limit: no dictionary beyond what the output can need.
  std::uint32_t const dictionary = static_cast<std::uint32_t>(std::max<std::uint64_t>(limit + 1, 4096));
  for (std::size_t i = 0; i < 4; ++i) properties[1 + i] = static_cast<unsigned char>(dictionary >> (8 * i));
  CLzmaDec state;
  LzmaDec_Construct(&state);
  if (LzmaDec_Allocate(&state, properties, LZMA_PROPS_SIZE, &kAllocator) != SZ_OK) return offsets;
  LzmaDec_Init(&state);
  std::vector<unsigned char> output(kChunk);
  std::size_t at = kHeaderSize;
  for (std::uint64_t produced = 0; produced <= limit && offsets.size() < kMostSplits;) {
    SizeT outLength = kChunk;
    SizeT inLength = stream.size() - at;
    ELzmaStatus status;
    if (LzmaDec_DecodeToBuf(&state, output.data(), &outLength, bytes + at, &inLength, LZMA_FINISH_ANY, &status) !=
            SZ_OK ||
        (outLength == 0 && inLength == 0)) {
      break;
    }
    at += inLength;
    produced += outLength;
    if (outLength == kChunk) offsets.push_back(at);
  }
  LzmaDec_Free(&state, &kAllocator);
  return offsets;
}

// Decodes `stream` under `limit`, written in pieces of the lengths `nextLength` gives, until it
// is used up or a write fails.
Outcome decodeInPieces(std::string_view stream, std::uint64_t limit, std::function<std::size_t()> const& nextLength) {
  Outcome outcome;
  trovel::LZMADecoder decoder([&outcome](std::string_view chunk) {
    outcome.output.append(chunk);
    return true;
  });
  decoder.setOutputLimit(limit);
  for (std::size_t offset = 0; offset < stream.size() && outcome.written;) {
    std::size_t const length = std::min(nextLength(), stream.size() - offset);
    outcome.written = decoder.write(stream.data() + offset, length);
    offset += length;
  }
  if (outcome.written) outcome.finished = decoder.finish();
  return outcome;
}

Outcome decodeAtOnce(trovel::LZMADecoder& decoder, std::string& sinkBuffer, std::string_view stream) {
  sinkBuffer.clear();
  Outcome outcome;
  outcome.written = decoder.write(stream);
  if (outcome.written) outcome.finished = decoder.finish();
  outcome.output = sinkBuffer;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder explains every failure on standard error; here failures are the normal case.
  static std::streambuf* const discard = [] {
    struct Null : std::streambuf {
      int overflow(int c) override { return traits_type::not_eof(c); }
    };
    return static_cast<std::streambuf*>(new Null);
  }();
  std::cerr.rdbuf(discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  std::size_t const largestChunk = std::size_t{1} << (data[0] % 12);
  std::uint16_t const seed = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  std::uint64_t const limit = (data[3] | (data[4] << 8) | (data[5] << 16)) & 0xFFFFFu;
  std::string_view const stream(reinterpret_cast<char const*>(data) + kControlBytes, size - kControlBytes);
  std::string const where = "limit " + std::to_string(limit) + ", largest chunk " + std::to_string(largestChunk) +
                            ", seed " + std::to_string(seed) + ", stream " + printable(stream.substr(0, 64));

  std::string whole;
  trovel::LZMADecoder atOnce([&whole](std::string_view chunk) {
    whole.append(chunk);
    return true;
  });
  atOnce.setOutputLimit(limit);
  Outcome const reference = decodeAtOnce(atOnce, whole, stream);
  FUZZ_CHECK(reference.output.size() <= limit, "output beyond the limit: " + where);

  auto sameAsReference = [&](Outcome const& outcome, std::string const& how) {
    FUZZ_CHECK(outcome.written == reference.written && outcome.finished == reference.finished,
               how + " ends differently (" + describe(outcome) + " against " + describe(reference) + "): " + where);
    if (reference.written) FUZZ_CHECK(outcome.output == reference.output, how + " gives other bytes: " + where);
  };
  ChunkSizes sizes(seed, largestChunk);
  sameAsReference(decodeInPieces(stream, limit, [&sizes] { return sizes.next(); }), "chunked decoding");
  // Two writes, split where a whole output chunk fills (or a byte beside: how much input the
  // decoder holds back near the end of a write differs from decoding in one piece).
  for (std::size_t offset : offsetsFillingAnOutputChunk(stream, limit)) {
    for (std::size_t split = offset - 1; split <= offset + 1 && split <= stream.size(); ++split) {
      bool first = true;
      auto const lengths = [&first, split, &stream] { return std::exchange(first, false) ? split : stream.size(); };
      sameAsReference(decodeInPieces(stream, limit, lengths),
                      "decoding split after " + std::to_string(split) + " bytes");
    }
  }

  if (reference.written && reference.finished && stream.size() >= kHeaderSize) {
    std::uint64_t announced = 0;
    for (std::size_t i = kHeaderSize; i-- > 5;) announced = (announced << 8) | static_cast<unsigned char>(stream[i]);
    if (announced != std::numeric_limits<std::uint64_t>::max()) {
      FUZZ_CHECK(reference.output.size() == announced, "a finished stream of known size with other length: " + where);
    }
  }

  // A reset decoder starts clean, whatever the last stream left behind.
  atOnce.reset();
  Outcome const again = decodeAtOnce(atOnce, whole, stream);
  FUZZ_CHECK(again == reference, "decoding after reset differs (" + describe(again) + "): " + where);
  return 0;
}
