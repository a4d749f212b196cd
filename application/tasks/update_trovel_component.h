// One update run of a component folder with the progress window, followed by the writing of
// the component version files. Runs on the calling thread and blocks it while the update
// engine works; the engine drives the window from the network queue's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "application/tasks/inspection_cache.h"
#include "application/utils/launcher_configuration.h"
#include "application/window.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace orvane::net {
class NetQueue;
}

// Installs the releases of `entries` into `target` through `fs` (see trovelUpdate), staging
// downloads in `staging`, and writes each entry's version file, in order: one inside `target`
// into the updated folder before it is swapped in, any other one afterwards. False when the
// update failed or a version file could not be written (the first such failure ends the
// writing; one inside `target` then leaves the installed folder as it was).
[[nodiscard]] bool UpdateTrovelComponent(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                                         std::vector<UpdateEntry> const& entries, std::string const& name,
                                         orvane::filesystem::path const& target,
                                         orvane::filesystem::path const& staging, Window& window,
                                         InspectionCache const& cache = {});

// The update engine's three callbacks, driving `window`: a negative progress switches it to
// indeterminate mode, the status becomes its detail text, and it answers whether to cancel.
[[nodiscard]] std::function<void(double)> windowProgress(Window& window);
[[nodiscard]] std::function<void(std::string const&)> windowStatus(Window& window);
[[nodiscard]] std::function<bool()> windowCancelled(Window& window);

// How writing a version file ended.
enum class VersionFileResult { Written, OpenFailed, WriteFailed, CloseFailed };

// Replaces `file` with exactly the bytes of `version` so that a crash leaves either the old
// file or the complete new one: the text goes to a temporary sibling, which is flushed to disk,
// renamed over `file`, and then the folder is flushed. On failure `ec` holds the error and the
// temporary file is gone; `file` is untouched unless the failure came after the rename (while
// flushing the folder; CloseFailed).
[[nodiscard]] VersionFileResult writeVersionFile(orvane::filesystem::base_filesystem const& fs,
                                                 orvane::filesystem::path const& file, std::string const& version,
                                                 std::error_code& ec);

// writeVersionFile with the log line before it and the log line of a failure, both naming
// `file`; the file written is `writtenAt` when given (where `file`'s folder is being prepared
// before it takes that folder's place). True when written.
[[nodiscard]] bool writeComponentVersionFile(orvane::filesystem::base_filesystem const& fs,
                                             orvane::filesystem::path const& file, std::string const& version,
                                             std::optional<orvane::filesystem::path> const& writtenAt = std::nullopt);
