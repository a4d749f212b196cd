#include "tools/publish/lzma_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "LzmaEnc.h"
#include "trovel/sha1.h"

namespace publish {
namespace {

namespace fs_ = orvane::filesystem;

// 2^23 bytes, which is 8 MiB.
constexpr std::uint32_t kMaximumDictionary = 1u << 23;
constexpr std::size_t kHeaderSize = LZMA_PROPS_SIZE + 8;

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc kAllocator = {allocate, release};

// The SDK's streams are structures of function pointers; each callback receives the address of
// its structure. Each table below is standard-layout with the SDK's structure first, so that
// address is also the table's, which leads on to the state.
struct SourceState {
  // These pointers are borrowed; what they point to must outlive the LzmaEnc_Encode call.
  fs_::base_filesystem const* fs;
  fs_::file_handle const* file;
  ConsumedBytes const* consumed;
  trovel::SHA1 hasher;
  std::uint64_t read = 0;
  std::error_code ec;
  std::string chunk;
};

struct SourceTable {
  ISeqInStream table;
  SourceState* state;

  // On entry `*size` is the room in `buffer`, on return the number of bytes delivered; zero
  // together with SZ_OK tells the encoder that the input has ended. read_file must therefore never
  // yield more than it was asked for, or the copy would overrun the buffer.
  static SRes Read(void* self, void* buffer, size_t* size) {
    SourceState& stream = *static_cast<SourceTable*>(self)->state;
    if (!stream.fs->read_file(*stream.file, stream.chunk, *size, stream.ec) || stream.ec) {
      *size = 0;
      return SZ_ERROR_READ;
    }
    std::memcpy(buffer, stream.chunk.data(), stream.chunk.size());
    *size = stream.chunk.size();
    stream.hasher.update(stream.chunk);
    stream.read += stream.chunk.size();
    // An empty std::function throws when called, so callers that want no progress may pass one.
    // The final empty read is not reported.
    if (*stream.consumed && !stream.chunk.empty()) (*stream.consumed)(stream.chunk.size());
    return SZ_OK;
  }
};

struct TargetState {
  fs_::base_filesystem const* fs;
  fs_::file_handle const* file;
  trovel::SHA1 hasher;
  std::uint64_t written = 0;
  std::error_code ec;

  bool put(void const* data, std::size_t size) {
    // Bytes are hashed and counted only once written, so both figures describe what reached the
    // file.
    if (!fs->write_file(*file, data, size, ec) || ec) return false;
    hasher.update(static_cast<char const*>(data), size);
    written += size;
    return true;
  }
};

struct TargetTable {
  ISeqOutStream table;
  TargetState* state;

  // The SDK takes a count smaller than `size` as a failed write and ends with SZ_ERROR_WRITE.
  static size_t Write(void* self, void const* data, size_t size) {
    return static_cast<TargetTable*>(self)->state->put(data, size) ? size : 0;
  }
};

static_assert(std::is_standard_layout_v<SourceTable> && std::is_standard_layout_v<TargetTable>);

// The encoder must be destroyed with its allocators, which a plain delete could not supply.
struct EncoderDeleter {
  void operator()(void* encoder) const { LzmaEnc_Destroy(encoder, &kAllocator, &kAllocator); }
};

std::string sdkError(SRes code) {
  switch (code) {
    case SZ_ERROR_MEM:
      return "out of memory";
    case SZ_ERROR_PARAM:
      return "bad encoder settings";
    default:
      return "error " + std::to_string(code);
  }
}

}  // namespace

bool compressFile(fs_::base_filesystem const& fs, fs_::path const& source, std::uint64_t sourceSize,
                  fs_::file_handle const& out, ConsumedBytes const& consumed, LzmaOutput& result, std::string& error) {
  std::error_code ec;
  fs_::file_handle in = fs.open_file(source, "rb", ec);
  if (!in) {
    error = "cannot open " + source.toUnixyPath() + ": " + ec.message();
    return false;
  }

  std::unique_ptr<void, EncoderDeleter> encoder(LzmaEnc_Create(&kAllocator));
  if (!encoder) {
    error = "cannot create the LZMA encoder: out of memory";
    return false;
  }
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = kMaximumDictionary;
  // The encoder shrinks the dictionary to what a file of this size can use.
  props.reduceSize = static_cast<UInt32>(std::min<std::uint64_t>(sourceSize, std::numeric_limits<UInt32>::max()));
  props.writeEndMark = 1;
  props.numThreads = 1;
  if (SRes const code = LzmaEnc_SetProps(encoder.get(), &props); code != SZ_OK) {
    error = "LZMA encoder settings: " + sdkError(code);
    return false;
  }

  unsigned char header[kHeaderSize];
  SizeT propsSize = LZMA_PROPS_SIZE;
  if (SRes const code = LzmaEnc_WriteProperties(encoder.get(), header, &propsSize);
      code != SZ_OK || propsSize != LZMA_PROPS_SIZE) {
    error = "LZMA encoder properties: " + sdkError(code);
    return false;
  }
  for (std::size_t i = 0; i < 8; ++i) header[LZMA_PROPS_SIZE + i] = static_cast<unsigned char>(sourceSize >> (8 * i));

  SourceState input{&fs, &in, &consumed, {}, 0, {}, {}};
  TargetState output{&fs, &out, {}, 0, {}};
  SourceTable inputTable{{&SourceTable::Read}, &input};
  TargetTable outputTable{{&TargetTable::Write}, &output};
  if (!output.put(header, sizeof header)) {
    error = "cannot write the compressed file: " + output.ec.message();
    return false;
  }
  SRes const code =
      LzmaEnc_Encode(encoder.get(), &outputTable.table, &inputTable.table, nullptr, &kAllocator, &kAllocator);
  if (code == SZ_ERROR_READ) {
    error = "cannot read " + source.toUnixyPath() + ": " + input.ec.message();
    return false;
  }
  if (code == SZ_ERROR_WRITE) {
    error = "cannot write the compressed file: " + output.ec.message();
    return false;
  }
  if (code != SZ_OK) {
    error = "LZMA encoding of " + source.toUnixyPath() + " failed: " + sdkError(code);
    return false;
  }
  if (input.read != sourceSize) {
    error = source.toUnixyPath() + " changed while it was compressed (" + std::to_string(input.read) +
            " bytes instead of " + std::to_string(sourceSize) + ")";
    return false;
  }
  result.sha1 = output.hasher.final();
  result.size = output.written;
  result.sourceSha1 = input.hasher.final();
  result.sourceSize = input.read;
  return true;
}

}  // namespace publish
