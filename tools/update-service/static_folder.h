// The files an update-service folder offers: a request path names a regular file below the
// folder, found without ever leaving it (no ".." component, no link that leads out).
//
// Thread safety: resolve() keeps no state, so any number of server threads may call it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace update_service {

struct Resolution {
  int status = 404;               // 200 found, 403 a ".." component, 404 anything else
  orvane::filesystem::path file;  // for 200: absolute, without links
  std::uint64_t size = 0;
};

class StaticFolder {
 public:
  // `root` must be absolute and free of links (canonical); it is read through `fs`, which must
  // outlive the object.
  StaticFolder(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path root)
      : fs(fs), root(std::move(root)) {}

  orvane::filesystem::path const& folder() const { return root; }

  // The file a (percent-decoded) request path such as "/v1/a/b.json" names.
  [[nodiscard]] Resolution resolve(std::string const& requestPath) const;

 private:
  orvane::filesystem::base_filesystem const& fs;
  orvane::filesystem::path root;
};

// How a GET with the byte ranges `ranges` of a file of `size` bytes is answered. Each range is
// (first, last) as requested, -1 where the number is missing: (5, -1) from "5-", (-1, 5) from
// "-5". One satisfiable range gives 206 with that part (its end clamped to the file); one that
// starts past the end gives 416; no range, or several, give 200 with the whole file.
struct RangeAnswer {
  int status = 200;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
[[nodiscard]] RangeAnswer answerRanges(std::vector<std::pair<long long, long long>> const& ranges, std::uint64_t size);

// "application/json" for ".json" files, "application/octet-stream" for everything else.
[[nodiscard]] std::string contentType(orvane::filesystem::path const& file);

}  // namespace update_service
