#include "trovel/file_contents.h"

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace trovel {

std::optional<std::string> readFileContents(orvane::filesystem::base_filesystem const& fs,
                                            orvane::filesystem::path const& file, std::error_code& ec,
                                            std::uint64_t limit) {
  std::string contents;
  if (!fs.read_regular_file(file, limit, contents, ec)) return std::nullopt;
  return contents;
}

}  // namespace trovel
