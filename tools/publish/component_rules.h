// What the bootstrap needs in a release of each component it installs, checked before a
// release is published: a launcher-core-v2 release without the launcher core library, or a
// launcher-bootstrap release without the bootstrap and the updater, installs fine and then
// stops every player from starting the game.
//
// Plain functions on values; callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/publish/folder_scan.h"

namespace publish {

// Whether the bootstrap looks the component name up in a product manifest.
[[nodiscard]] bool isKnownComponent(std::string const& component);

// One sentence per entry that a release of `component` lacks, for the platform whose product
// manifest file is named `manifestFileName` ("linux.json" or "mac-os.json"); empty when nothing
// is missing or nothing is known about the component.
[[nodiscard]] std::vector<std::string> missingEntries(std::string const& component, std::string const& manifestFileName,
                                                      FolderContents const& contents);

// Every spelling of `channel` that differs from it only in the case of letters, for names of
// up to `kMaximumCaseLetters` letters (longer ones: only all-lower and all-upper).
inline constexpr std::size_t kMaximumCaseLetters = 12;
[[nodiscard]] std::vector<std::string> otherCaseSpellings(std::string const& channel);

}  // namespace publish
