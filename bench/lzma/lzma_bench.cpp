// The pieces bench/lzma/run times:
//   bench_lzma generate FILE BYTES   writes BYTES of mixed data: text-like runs that compress
//                                    well and blocks of random bytes that do not
//   bench_lzma decode FILE           decodes the LZMA-alone FILE to standard output with the
//                                    update engine's decoder, fed in network-sized pieces
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/lzma_decoder.h"

namespace {

// Two commands share this program: one fills a file from a fixed-seed generator, block by block,
// and the other pumps a file through the decoder to standard output. When decoding, each chunk
// read goes into the decoder, which hands its output to a callback that writes it out; finish()
// comes only after end of file.
constexpr std::size_t kReadChunk = 16384;  // what a transfer hands over at a time

// write() may accept fewer bytes than asked, so the loop advances past what was taken. An
// interrupted call is repeated with data and length unchanged.
bool writeAll(int fd, char const* data, std::size_t length) {
  while (length > 0) {
    ssize_t const written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

int generate(char const* file, std::uint64_t bytes) {
  static char const* const kWords[] = {"stonewick", "launcher",  "release", "manifest", "update", "folder", "the",
                                       "of",        "and",       "blob",    "sha1",     "lzma",   "0x1f",   "{",
                                       "}",         "\"name\":", "\n",      "    ",     "true",   "42"};
  std::FILE* out = std::fopen(file, "wb");
  if (!out) {
    std::perror(file);
    return 1;
  }
  // The fixed seed makes runs repeatable. It must not be zero, since the shifts and XORs below
  // would then yield zero forever.
  std::uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string block;
  std::uint64_t written = 0;
  while (written < bytes) {
    block.clear();
    // About one block in three is random: 8192 values of 8 bytes, 65536 in all. A text block can
    // run slightly past that size because its last word is kept whole.
    if (next() % 3 == 0) {
      for (int i = 0; i < 8192; ++i) {
        std::uint64_t const value = next();
        block.append(reinterpret_cast<char const*>(&value), sizeof value);
      }
    } else {
      while (block.size() < 65536) {
        block += kWords[next() % (sizeof kWords / sizeof *kWords)];
        block += ' ';
      }
    }
    // Trims the last block to the exact total: for 100000 bytes after a random block of 65536,
    // 34464 are taken.
    std::size_t const take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - written));
    if (std::fwrite(block.data(), 1, take, out) != take) {
      std::perror(file);
      return 1;
    }
    written += take;
  }
  // Closing flushes buffered data, so a write error may first show here.
  return std::fclose(out) == 0 ? 0 : 1;
}

int decode(char const* file) {
  int const in = ::open(file, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::perror(file);
    return 1;
  }
  bool sinkFailed = false;
  trovel::LZMADecoder decoder([&sinkFailed](std::string_view chunk) {
    // A failure sticks: later chunks are no longer written and also return false.
    sinkFailed = sinkFailed || !writeAll(STDOUT_FILENO, chunk.data(), chunk.size());
    return !sinkFailed;
  });
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    ssize_t const got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(file);
      return 1;
    }
    if (got == 0) break;
    if (!decoder.write(buffer.data(), static_cast<std::size_t>(got))) {
      std::fprintf(stderr, "%s: decoding failed\n", file);
      return 1;
    }
  }
  ::close(in);
  if (!decoder.finish()) {
    std::fprintf(stderr, "%s: the stream is incomplete\n", file);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  std::fprintf(stderr, "usage: %s generate FILE BYTES | decode FILE\n", argv[0]);
  return 2;
}
