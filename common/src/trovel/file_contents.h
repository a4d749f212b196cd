// Reading a whole manifest file through the file-system interface. Stateless; callable from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace orvane::filesystem {
class base_filesystem;
class path;
}  // namespace orvane::filesystem

namespace trovel {

// The whole content of `file`: its size is asked first, then the file is opened in mode "rb"
// and that many bytes are read. ec is cleared on success. Absent with ec set on any failure;
// EINVAL for anything but a regular file (which has no size, and a pipe would block the read).
[[nodiscard]] std::optional<std::string> readFileContents(orvane::filesystem::base_filesystem const& fs,
                                                          orvane::filesystem::path const& file, std::error_code& ec);

}  // namespace trovel
