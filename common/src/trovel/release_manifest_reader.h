// Reads a release manifest one "files" entry at a time, so that the JSON tree of a whole
// manifest (several times the size of its text) never exists at once: only one entry's tree
// lives while it is bound to its record.
//
// A plain function; it may be called from any thread once trovel::init() has run.
#pragma once

#include <optional>
#include <string_view>

#include "trovel/manifests.h"

namespace trovel {

// The manifest `text` holds, when it is an object whose only member is "files" and every entry
// of it binds without a problem. Absent for anything else (a syntax error, an unknown key, a
// repeated key, comments, a value of the wrong type...): the caller then reads the text as a
// whole, which reports every problem with its location. Logs nothing.
[[nodiscard]] std::optional<ReleaseManifest> readReleaseManifestByEntry(std::string_view text);

}  // namespace trovel
