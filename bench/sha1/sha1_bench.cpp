// Hashes one file the way the update engine does and prints its SHA-1 like `openssl dgst -r`,
// so that bench/sha1/run can time both tools on the same file.
//   sha1_bench [--portable] FILE
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "filesystem/posix_filesystem.h"
#include "trovel/sha1.h"
#include "trovel/sha1_transform.h"

int main(int argc, char** argv) {
  int argument = 1;
  if (argument < argc && std::strcmp(argv[argument], "--portable") == 0) {
    trovel::sha1ForceTransform(trovel::Sha1Transform::Portable);
    ++argument;
  }
  if (argument + 1 != argc) {
    std::fprintf(stderr, "usage: %s [--portable] FILE\n", argv[0]);
    return 2;
  }
  std::fprintf(stderr, "transform: %s\n",
               trovel::sha1ActiveTransformKind() == trovel::Sha1Transform::Extensions ? "SHA extensions" : "portable");

  orvane::filesystem::posix_filesystem fs;
  std::error_code ec;
  std::optional<std::string> const digest =
      trovel::SHA1::from_file(fs, orvane::filesystem::path::fromUnixyPath(argv[argument]), ec);
  if (!digest) {
    std::fprintf(stderr, "%s: %s\n", argv[argument], ec.message().c_str());
    return 1;
  }
  std::printf("%s *%s\n", digest->c_str(), argv[argument]);
  return 0;
}
