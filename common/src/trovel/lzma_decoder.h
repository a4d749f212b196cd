// Streaming decoder for the LZMA-alone format (13-byte header: 5 property bytes and the
// unpacked size as 64-bit little-endian, all bits set for "unknown"), built on the LZMA SDK.
// Bytes go in through write() in pieces of any size; decoded chunks of at most 65,536 bytes go
// out through the sink. Problems are printed on standard error, never logged.
//
// A stream of known size is complete once that many bytes are decoded, with or without an end
// mark; a stream of unknown size is complete only with its end mark.
//
// Thread safety: none; one decoder serves one stream at a time on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LzmaDec.h"

namespace trovel {

class LZMADecoder {
 public:
  // Receives every decoded chunk (possibly empty); false means the receiver failed.
  using Sink = std::function<bool(std::string_view)>;

  explicit LZMADecoder(Sink sink);
  ~LZMADecoder();
  LZMADecoder(LZMADecoder const&) = delete;
  LZMADecoder& operator=(LZMADecoder const&) = delete;

  // Feeds compressed bytes. False when the header is unsupported, the data is corrupt, the
  // sink failed or the output limit was passed; the decoder is then reset.
  [[nodiscard]] bool write(char const* data, std::size_t length);
  [[nodiscard]] bool write(std::string_view data) { return write(data.data(), data.size()); }

  // True when the stream is complete (see above); false when the header never completed,
  // decoded bytes are still missing or the end mark of an unknown-size stream was not seen.
  [[nodiscard]] bool finish();

  // Ready for a new stream; the sink and the output limit stay.
  void reset();
  // Prints the reset notice and resets.
  void fail();

  // Makes write() fail once more than `maxBytes` decoded bytes would be produced, whatever
  // the header announces; also keeps the dictionary no larger than that output needs. Set it
  // before the first write; it stays across reset().
  void setOutputLimit(std::uint64_t maxBytes) { outputLimit = maxBytes; }

 private:
  static constexpr std::size_t kHeaderSize = 13;
  static constexpr std::size_t kOutputSize = 65536;

  bool startDecoder();
  bool decode(unsigned char const* data, std::size_t length);
  // Prints `message` (if any) and the reset notice, resets, and returns false.
  bool failWith(std::string const& message);

  Sink sink;
  std::vector<unsigned char> output;
  unsigned char header[kHeaderSize] = {};
  std::uint64_t consumed = 0;
  std::uint64_t remaining = 0;
  std::uint64_t produced = 0;
  std::optional<std::uint64_t> outputLimit;
  bool sizeKnown = false;
  CLzmaDec state;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  bool initialized = false;
};

}  // namespace trovel
