// Writes a new file that only this user may read: for secrets such as signing keys.
// Thread-safe: it keeps no state.
#pragma once

#include <string_view>
#include <system_error>

#include "filesystem/path.h"

namespace orvane::filesystem {

// Creates `file` with mode 0600, writes `contents` and flushes it to stable storage. Nothing
// that exists at `file` is opened or replaced, a link included: that is EEXIST. Returns false
// with ec set on failure; a file created before a failed write is removed.
[[nodiscard]] bool write_private_file(path const& file, std::string_view contents, std::error_code& ec);

}  // namespace orvane::filesystem
