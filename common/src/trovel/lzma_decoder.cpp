#include "trovel/lzma_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

namespace trovel {
namespace {

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc kAllocator = {allocate, release};

constexpr std::size_t kDictionaryOffset = 1;
constexpr std::uint32_t kMinimumDictionary = 4096;

// One whole line at a time, so that lines of decoders on different threads do not mix.
void printLine(std::string const& line) { std::cerr << line << std::flush; }

std::uint64_t readLittleEndian(unsigned char const* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

LZMADecoder::LZMADecoder(Sink receiver) : sink(std::move(receiver)), output(kOutputSize) { LzmaDec_Construct(&state); }

LZMADecoder::~LZMADecoder() { LzmaDec_Free(&state, &kAllocator); }

void LZMADecoder::reset() {
  consumed = 0;
  remaining = 0;
  produced = 0;
  sizeKnown = false;
  // Free copes with a state that holds nothing; Construct makes the next Allocate start clean.
  LzmaDec_Free(&state, &kAllocator);
  LzmaDec_Construct(&state);
  initialized = false;
  status = LZMA_STATUS_NOT_SPECIFIED;
}

void LZMADecoder::fail() {
  printLine("UnLZMA failed: resetting state.\n");
  reset();
}

bool LZMADecoder::failWith(std::string const& message) {
  if (!message.empty()) printLine(message);
  fail();
  return false;
}

bool LZMADecoder::write(char const* data, std::size_t length) {
  auto const* bytes = reinterpret_cast<unsigned char const*>(data);
  if (consumed < kHeaderSize) {
    std::size_t const take = std::min<std::size_t>(kHeaderSize - consumed, length);
    if (take > 0) std::memcpy(header + consumed, bytes, take);
    consumed += take;
    bytes += take;
    length -= take;
    if (consumed < kHeaderSize) return true;
    if (!startDecoder()) return false;
  }
  if (length == 0) return true;
  return decode(bytes, length);
}

bool LZMADecoder::startDecoder() {
  unsigned char properties[LZMA_PROPS_SIZE];
  std::memcpy(properties, header, LZMA_PROPS_SIZE);
  if (outputLimit) {
    // Back-references never reach further than the output produced so far, so a dictionary
    // larger than the permitted output is never needed; a hostile header cannot make us
    // reserve gigabytes for it.
    std::uint64_t const needed = std::max<std::uint64_t>(*outputLimit + 1, kMinimumDictionary);
    if (readLittleEndian(properties + kDictionaryOffset, 4) > needed) {
      for (std::size_t i = 0; i < 4; ++i)
        properties[kDictionaryOffset + i] = static_cast<unsigned char>(needed >> (8 * i));
    }
  }
  SRes const result = LzmaDec_Allocate(&state, properties, LZMA_PROPS_SIZE, &kAllocator);
  if (result != SZ_OK) {
    return failWith(result == SZ_ERROR_UNSUPPORTED ? "Unsupported data - does not seem to be LZMA Alone\n" : "");
  }
  remaining = readLittleEndian(header + LZMA_PROPS_SIZE, 8);
  sizeKnown = remaining != std::numeric_limits<std::uint64_t>::max();
  LzmaDec_Init(&state);
  initialized = true;
  return true;
}

bool LZMADecoder::decode(unsigned char const* data, std::size_t length) {
  for (;;) {
    if (sizeKnown && remaining == 0) return true;  // the rest (an end mark, say) is not needed

    // Always LZMA_FINISH_ANY: with LZMA_FINISH_END the SDK checks, at the announced size, for
    // an end mark in whatever input it happens to hold, so the verdict on one stream would
    // depend on how its bytes were split into writes.
    SizeT outLength = kOutputSize;
    ELzmaFinishMode const mode = LZMA_FINISH_ANY;
    if (sizeKnown && remaining < kOutputSize) outLength = static_cast<SizeT>(remaining);
    if (outputLimit) {
      // Room for one byte past the limit, which is how passing it is noticed.
      std::uint64_t const headroom = *outputLimit - produced;
      if (headroom < outLength) outLength = static_cast<SizeT>(headroom + 1);
    }

    SizeT const requested = outLength;
    SizeT inLength = length;
    SRes const result = LzmaDec_DecodeToBuf(&state, output.data(), &outLength, data, &inLength, mode, &status);
    if (result != SZ_OK) {
      return failWith("LZMA error from LzmaDec_DecodeToBuf: " + std::to_string(result) + "\n");
    }
    consumed += inLength;
    data += inLength;
    length -= inLength;
    produced += outLength;
    if (sizeKnown) remaining -= outLength;

    if (outputLimit && produced > *outputLimit) {
      return failWith("LZMA output exceeds the expected " + std::to_string(*outputLimit) + " bytes\n");
    }
    if (!sink || !sink(std::string_view(reinterpret_cast<char const*>(output.data()), outLength))) {
      return failWith("LZMA node failed to pass extracted data further. Size: " + std::to_string(outLength) + "\n");
    }
    if (sizeKnown && remaining == 0) return true;
    // A full output chunk may leave decoded bytes inside the decoder even when the input is used
    // up (the last input bytes can stand for kilobytes): ask again before waiting for input.
    if (outLength == requested) continue;
    if (outLength > 0 || inLength > 0) {
      if (length == 0) return true;
      continue;
    }
    // The extra call after a full chunk had no input to work on: it waits for the next write.
    if (length == 0) return true;
    if (sizeKnown || status != LZMA_STATUS_FINISHED_WITH_MARK) {
      return failWith("Something bad happened with LZMA: " + std::to_string(status) + "\n");
    }
    return failWith("Something even worse happened with LZMA: 0\n");
  }
}

bool LZMADecoder::finish() {
  if (!initialized) return false;
  if (sizeKnown) return remaining == 0;
  if (status == LZMA_STATUS_FINISHED_WITH_MARK) return true;
  printLine("LZMA finishing with bad status: " + std::to_string(status) + "\n");
  return false;
}

}  // namespace trovel
