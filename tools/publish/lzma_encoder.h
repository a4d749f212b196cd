// Compression of a file into the LZMA-alone format that the update engine decodes: the 5
// property bytes, the unpacked size as 64-bit little-endian, then the LZMA stream, which ends
// with an end mark. The dictionary is no larger than the file needs (at most 8 MiB), which keeps
// the decoder's memory small. The output is a deterministic function of the input bytes.
//
// Thread safety: each call uses its own encoder; calls may run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace publish {

struct LzmaOutput {
  std::string sha1;        // of the compressed bytes written
  std::uint64_t size = 0;  // of the compressed bytes written
  std::string sourceSha1;  // of the bytes read from the source
  std::uint64_t sourceSize = 0;
};

// Called with the number of source bytes consumed since the previous call.
using ConsumedBytes = std::function<void(std::uint64_t)>;

// Compresses the file `source` of `sourceSize` bytes into the open stream `out`. False with a
// message in `error` when reading, writing or encoding fails, or when the file turns out to
// hold another number of bytes than `sourceSize`.
[[nodiscard]] bool compressFile(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& source,
                                std::uint64_t sourceSize, orvane::filesystem::file_handle const& out,
                                ConsumedBytes const& consumed, LzmaOutput& result, std::string& error);

}  // namespace publish
