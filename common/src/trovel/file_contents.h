// Reading a whole manifest file through the file-system interface. Stateless; callable from
// any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace orvane::filesystem {
class base_filesystem;
class path;
}  // namespace orvane::filesystem

namespace trovel {

// The largest manifest file read from disk; a manifest of the service is some kilobytes.
inline constexpr std::uint64_t kManifestFileLimit = std::uint64_t{16} << 20;

// The whole content of `file` when it is a regular file of at most `limit` bytes (the file
// system's read_regular_file). ec is cleared on success. Absent with ec set on any failure:
// EINVAL for anything but a regular file (a pipe is never waited on), EFBIG for a larger file.
[[nodiscard]] std::optional<std::string> readFileContents(
    orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file, std::error_code& ec,
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace trovel
