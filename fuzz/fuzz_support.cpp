/*
 * Support code for fuzz targets: it reports failures, silences the log, escapes input for messages
 * and owns a scratch folder. The folder is a function-local static, created on first request.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "logging/log.h"

namespace fuzz_support {

void fail(std::string_view what) {
  // Not through std::cerr, which a target may have silenced.
  std::fprintf(stderr, "\n*** property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  // abort() skips static destructors, so a scratch folder already made stays on disk after a
  // failure.
  std::abort();
}

void discardLog() {
  logging::setLogHandler([](std::string_view) {});
}

namespace {

struct TempDir {
  std::string path;

  TempDir() {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/stonewick-fuzz-XXXXXX";
    // mkdtemp overwrites the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder from " + pattern);
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string const& processTempDir() {
  static TempDir const folder;
  return folder.path;
}

std::string printable(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Three octal digits: an escape that a following digit cannot extend.
      out += '\\';
      // Byte 0xE9 (233) gives 3, 5 and 1, written as \351.
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  out += '"';
  return out;
}

}  // namespace fuzz_support
