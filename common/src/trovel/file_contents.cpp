/*
 * Reads a whole file into a string through the given filesystem: it asks for the size, opens the
 * file in binary mode and reads that many bytes.
 */
#include "trovel/file_contents.h"

#include <cstdint>
#include <limits>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace trovel {

std::optional<std::string> readFileContents(orvane::filesystem::base_filesystem const& fs,
                                            orvane::filesystem::path const& file, std::error_code& ec) {
  ec.clear();
  std::uint64_t const size = fs.file_size(file, ec);
  if (ec) return std::nullopt;
  // The largest 64-bit value is rejected even when no error was set, so it never serves as a read
  // length.
  if (size == std::numeric_limits<std::uint64_t>::max()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  orvane::filesystem::file_handle handle = fs.open_file(file, "rb", ec);
  if (ec) return std::nullopt;
  std::string contents;
  // A false result counts as failure even with ec clear, so callers should test the returned
  // optional.
  if (!fs.read_file(handle, contents, static_cast<std::size_t>(size), ec) || ec) return std::nullopt;
  ec.clear();
  return contents;
}

}  // namespace trovel
