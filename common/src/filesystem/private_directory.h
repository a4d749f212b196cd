// Checks that a folder can be trusted to hold files that were verified before they are used:
// nobody but this user (or the system) may swap its contents between the check and the use.
// Thread-safe: it keeps no state.
#pragma once

#include <string>
#include <system_error>

#include "filesystem/path.h"

namespace orvane::filesystem {

// Makes the existing directory `folder` private to this user and checks its parent.
// `folder` must be a real directory (not a link) owned by this user; its mode becomes 0700.
// Its parent must be a real directory owned by this user or by root, and when others may write
// to it, it must be sticky (as /tmp is), so they cannot rename `folder` away.
// Returns false with ec set otherwise: EPERM for a folder or parent that fails the rules, or
// the error of the failed system call.
[[nodiscard]] bool make_private_directory(path const& folder, std::error_code& ec);

// `parent` / `name` when that is missing or a real directory owned by this user; otherwise (it
// belongs to another user who made it first, or is a link or a file) the sibling
// `parent` / `name` + "-" + this user's id, so that each user has a folder of their own.
[[nodiscard]] path private_directory_in(path const& parent, std::string const& name);

}  // namespace orvane::filesystem
