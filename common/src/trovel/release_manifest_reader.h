// Reads a release manifest one "files" entry at a time, so that the JSON tree of a whole
// manifest (several times the size of its text) never exists at once: only one entry's tree
// lives while it is bound to its record.
//
// Plain functions; they may be called from any thread once trovel::init() has run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trovel/manifest_text.h"
#include "trovel/manifests.h"

namespace trovel {

// The manifest `text` holds, when it is an object whose only member is "files" and every entry
// of it binds without a problem. Absent for anything else (a syntax error, an unknown key, a
// repeated key, comments, a value of the wrong type...): the caller then reads the text as a
// whole, which reports every problem with its location. Logs nothing.
[[nodiscard]] std::optional<ReleaseManifest> readReleaseManifestByEntry(std::string_view text);

// Called with each entry in the order of the text; false stops the reading.
using ReleaseManifestVisitor = std::function<bool(std::string const& key, SourceEntry& entry)>;

// Whether `text` reads as readReleaseManifestByEntry would read it and its keys come in strictly
// ascending byte order (the order of ReleaseManifest::files), calling `visit` with every entry
// on the way. With `consume`, each piece of `text` is emptied once the reading has taken it in
// (every piece when the answer is true); without, the text is left as it was. Logs nothing.
[[nodiscard]] bool readSortedReleaseManifestEntries(manifest_text& text, bool consume,
                                                    ReleaseManifestVisitor const& visit);

}  // namespace trovel
