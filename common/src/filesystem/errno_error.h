// The one place where an errno value becomes the error code reported by the file-system layer:
// the value in the generic category. Used by the file-system sources only.
#pragma once

#include <cerrno>
#include <system_error>

namespace orvane::filesystem::detail {

inline std::error_code errno_error(int value) { return std::error_code(value, std::generic_category()); }

// The error of the call that just failed; EIO when that call left errno at 0.
inline std::error_code last_errno_error() { return errno_error(errno != 0 ? errno : EIO); }

}  // namespace orvane::filesystem::detail
