// Measures folder inspection (SHA-1 of every file on the hashing pool) over a generated tree.
//   bench_inspect generate DIR FILES BYTES   lays out FILES files of mixed sizes, about BYTES in
//                                            all, in folders of 100 below DIR
//   bench_inspect inspect DIR LOG [CACHE]    inspects DIR once, logging to the file LOG as the
//                                            updater does, and prints the number of files; with
//                                            CACHE through that hash cache file, as an update
//                                            does (only files whose size or time changed are read)
//   bench_inspect list DIR [CACHE]           inspects DIR and prints "sha1  path" per file, in
//                                            the form sha1sum prints
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "trovel/release.h"

using orvane::filesystem::path;
using orvane::filesystem::posix_filesystem;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_inspect generate DIR FILES BYTES | inspect DIR LOG [CACHE] | list DIR [CACHE]\n");
  return 2;
}

// A small, fast generator: the contents only need to differ, not to be unpredictable.
struct XorShift {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

int generate(std::string const& dir, long files, double bytes) {
  if (files <= 0 || bytes < 0) return usage();
  // Sizes spread evenly on a log scale over four decades (many small files, a few large ones),
  // then scaled so that they add up to about `bytes`.
  XorShift random{0x9E3779B97F4A7C15ull};
  std::vector<double> weights(static_cast<std::size_t>(files));
  double sum = 0;
  for (double& weight : weights) {
    weight = std::pow(10.0, 4.0 * random.unit());
    sum += weight;
  }
  posix_filesystem const fs;
  std::error_code ec;
  path const root = path::fromUnixyPath(dir);
  std::string block;
  double written = 0;
  for (long i = 0; i < files; ++i) {
    path const folder = root / ("d" + std::to_string(i / 100));
    if (i % 100 == 0 && !fs.mkdir(folder, ec)) break;
    auto const size = static_cast<std::size_t>(weights[static_cast<std::size_t>(i)] / sum * bytes);
    block.resize(size);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      std::uint64_t const word = random.next();
      block.replace(at, 8, reinterpret_cast<char const*>(&word), 8);
    }
    orvane::filesystem::file_handle file = fs.open_file(folder / ("f" + std::to_string(i)), "wb", ec);
    if (ec || !fs.write_file(file, block.data(), block.size(), ec) || !fs.close_file(file, ec)) break;
    written += static_cast<double>(size);
  }
  if (ec) {
    std::fprintf(stderr, "generate failed: %s\n", ec.message().c_str());
    return 1;
  }
  std::printf("%ld files, %.0f MiB\n", files, written / (1024.0 * 1024.0));
  return 0;
}

// Through the hash cache file `cache` unless it is empty.
trovel::release inspect(std::string const& dir, std::string const& cache) {
  posix_filesystem const fs;
  std::error_code ec;
  path const folder = path::fromUnixyPath(dir);
  trovel::release found = cache.empty() ? trovel::release::fromInspectedFolder(fs, folder, ec)
                                        : trovel::release::fromInspectedFolderWithPersistentCache(
                                              fs, folder, path::fromUnixyPath(cache), ec);
  if (!found.valid) std::fprintf(stderr, "inspection failed: %s\n", ec.message().c_str());
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string const command = argv[1];
  std::string const dir = argv[2];
  if (command == "generate" && argc == 5) return generate(dir, std::atol(argv[3]), std::atof(argv[4]));
  std::string const cache = argc == 5 && command == "inspect" ? argv[4] : argc == 4 && command == "list" ? argv[3] : "";
  if (command == "inspect" && (argc == 4 || argc == 5)) {
    posix_filesystem fs;
    logging::open(fs, path::fromUnixyPath(argv[3]), false);
    trovel::release const found = inspect(dir, cache);
    std::printf("%zu\n", found.files.size());
    return found.valid ? 0 : 1;
  }
  if (command == "list" && (argc == 3 || argc == 4)) {
    logging::setLogHandler([](std::string_view) {});
    trovel::release const found = inspect(dir, cache);
    for (auto const& [relative, file] : found.files) {
      std::printf("%s  %s\n", file.sha1.text().c_str(), relative.toUnixyPath().c_str());
    }
    return found.valid ? 0 : 1;
  }
  return usage();
}
