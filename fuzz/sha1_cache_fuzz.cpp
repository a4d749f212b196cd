// The hash-cache file loader: each input is written as the cache file (in this process's scratch
// folder) and loaded by a persistent Sha1Cacher, which saves it again.
// Beyond not crashing: what is saved is in the canonical line form, and loading and saving it
// once more gives exactly the same text (load and save agree on every entry they keep).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "fuzz_support.h"
#include "trovel/sha1_cacher.h"

namespace {

using fuzz_support::printable;

std::string readText(std::string const& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(std::string const& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) fuzz_support::fail("cannot write " + file);
}

// Loads `file` and saves it again through a persistent cacher (explicitly: an unchanged cache
// is not written on destruction); returns the saved text.
std::string loadAndSave(orvane::filesystem::posix_filesystem const& fs, std::string const& file) {
  trovel::Sha1Cacher cacher(fs, orvane::filesystem::path::fromUnixyPath(file));
  cacher.saveNow();
  return readText(file);
}

// Digits only, at least one, after at most one leading minus when `signedNumber`.
bool isNumber(std::string const& number, bool signedNumber) {
  std::size_t const sign = signedNumber && !number.empty() && number[0] == '-' ? 1 : 0;
  return number.size() > sign && number.find_first_not_of("0123456789", sign) == std::string::npos;
}

// "key /#// hash microseconds size", one per line, each ending with a line feed.
bool isCanonical(std::string const& text) {
  if (!text.empty() && text.back() != '\n') return false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t const separator = line.find(" /#// ");
    if (separator == std::string::npos) return false;
    std::string const rest = line.substr(separator + 6);
    std::size_t const space = rest.find(' ');
    if (space == std::string::npos || space == 0) return false;
    std::size_t const second = rest.find(' ', space + 1);
    if (second == std::string::npos || rest.find(' ', second + 1) != std::string::npos) return false;
    if (!isNumber(rest.substr(space + 1, second - space - 1), true) || !isNumber(rest.substr(second + 1), false)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::discardLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static std::string const file = fuzz_support::processTempDir() + "/sha1_cache.txt";
  static orvane::filesystem::posix_filesystem const fs;
  std::string_view const input(reinterpret_cast<char const*>(data), size);

  writeText(file, input);
  std::string const saved = loadAndSave(fs, file);
  FUZZ_CHECK(saved.size() <= input.size() + input.size() / 2 + 64 || input.empty(),
             "the saved cache grew far beyond the loaded one for " + printable(input));
  FUZZ_CHECK(isCanonical(saved), "saved cache not in line form: " + printable(saved) + " from " + printable(input));

  std::string const again = loadAndSave(fs, file);
  FUZZ_CHECK(again == saved, "saving a loaded cache changed it: " + printable(saved) + " became " + printable(again) +
                                 " (first loaded from " + printable(input) + ")");
  return 0;
}
