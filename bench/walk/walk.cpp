// Measures the directory walk and the path orderings of the file-system layer.
//   bench_walk generate DIR ENTRIES   lays out a tree of ENTRIES files and folders below DIR
//   bench_walk walk DIR               walks DIR once and prints the number of entries
//   bench_walk sort COUNT             sorts COUNT paths with fast_path_compare and with compare
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "filesystem/recursive_directory_iterator.h"

using namespace orvane::filesystem;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_walk generate DIR ENTRIES | walk DIR | sort COUNT\n");
  return 2;
}

// Folders of 10 subfolders each holding files, three levels deep, until `entries` exist.
int generate(std::string const& dir, long entries) {
  posix_filesystem const fs;
  std::error_code ec;
  path const root = path::fromUnixyPath(dir);
  long made = 0;
  for (int a = 0; made < entries; ++a) {
    path const top = root / ("dir" + std::to_string(a));
    if (!fs.mkdir(top, ec)) break;
    ++made;
    for (int b = 0; b < 10 && made < entries; ++b) {
      path const sub = top / ("sub" + std::to_string(b));
      if (!fs.mkdir(sub, ec)) break;
      ++made;
      for (int f = 0; f < 98 && made < entries; ++f) {
        file_handle file = fs.open_file(sub / ("file" + std::to_string(f) + ".dat"), "wb", ec);
        if (ec || !fs.close_file(file, ec)) break;
        ++made;
      }
    }
  }
  if (ec) {
    std::fprintf(stderr, "generate failed: %s\n", ec.message().c_str());
    return 1;
  }
  std::printf("%ld\n", made);
  return 0;
}

int walk(std::string const& dir) {
  posix_filesystem const fs;
  std::error_code ec;
  long count = 0;
  for (recursive_directory_iterator it(fs, path::fromUnixyPath(dir), ec); !it.at_end() && !ec; ++it) ++count;
  if (ec) {
    std::fprintf(stderr, "walk failed: %s\n", ec.message().c_str());
    return 1;
  }
  std::printf("%ld\n", count);
  return 0;
}

// Paths shaped like the file keys of a release: a few shared folder names, varied depths.
std::vector<path> samplePaths(std::size_t count) {
  std::mt19937 random(42);
  char const* const folders[] = {"bin", "lib", "resources", "assets", "locales", "plugins", "x64", "data"};
  std::vector<path> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::string> components;
    std::size_t const depth = 1 + random() % 6;
    for (std::size_t d = 1; d < depth; ++d) components.emplace_back(folders[random() % std::size(folders)]);
    components.push_back("file" + std::to_string(random() % 50000) + ".bin");
    paths.emplace_back(components.begin(), components.end(), "");
  }
  return paths;
}

template <class Less>
double bestSortSeconds(std::vector<path> const& input, Less less) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    std::vector<path> copy = input;
    auto const start = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end(), less);
    std::chrono::duration<double> const took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

int sortPaths(std::size_t count) {
  std::vector<path> const paths = samplePaths(count);
  double const fast = bestSortSeconds(paths, fast_path_compare());
  double const full = bestSortSeconds(paths, [](path const& a, path const& b) { return a.compare(b) < 0; });
  std::printf("sort %zu paths: fast_path_compare %.1f ms, compare %.1f ms, ratio fast/compare %.2f\n", count,
              fast * 1000, full * 1000, fast / full);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string const mode = argv[1];
  if (mode == "generate" && argc == 4) return generate(argv[2], std::atol(argv[3]));
  if (mode == "walk" && argc == 3) return walk(argv[2]);
  if (mode == "sort" && argc == 3) return sortPaths(static_cast<std::size_t>(std::atol(argv[2])));
  return usage();
}
