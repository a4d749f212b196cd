// One update run of an installed folder: the release manifests are downloaded (SHA-1 checked)
// and merged, the folder is inspected, the update solution is computed, every needed blob is
// downloaded into a staging folder (what an interrupted run staged there is kept or continued,
// see staged_download.h), where every staged file is checked on disk (and LZMA blobs decoded)
// against the size and SHA-1 of its entry on a pool of threads as soon as it has arrived (see
// staged_checks.h), the names are checked against the target's file system, and only then are
// the operations applied in order to a clone beside the target (file writes in a row several at
// once, see file_installs.h), which then takes the target's place in one step (see
// beside_folder.h). Progress goes 0-5 per manifest, -1 (unknown) while inspecting, 5-85 while
// downloading, 85-100 while applying and -1 while cleaning up; a status text names each phase,
// and the abort callback is polled between phases. trovelGetSingleFile fetches one file of a
// release the same way.
//
// Thread safety: each call runs on the calling thread and blocks it while the network queue
// works. The progress and status callbacks may also be called from the queue's worker thread,
// but never after the call returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "application/tasks/download_handlers.h"
#include "application/tasks/inspection_cache.h"
#include "application/utils/update_entry.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "net/net_queue.h"
#include "trovel/release.h"

// A percentage from 0 to 100, or -1.0 when the progress cannot be told.
using UpdateProgressCallback = std::function<void(double percent)>;
// A short description of the current phase.
using UpdateStatusCallback = std::function<void(std::string const& text)>;
// True asks the update to stop.
using UpdateAbortCallback = std::function<bool()>;
// While downloading: the bytes received so far and expected in all.
using UpdateTransferCallback = std::function<void(std::int64_t done, std::int64_t total)>;
// Once the update's files are complete and flushed in `folder`, before it takes the place of
// `installed` (the target, a link followed; both the same when nothing had to change): writes
// what must appear with them, such as the version file. False fails the update, which then
// leaves the installed folder as it was.
using UpdateCommitCallback =
    std::function<bool(orvane::filesystem::path const& installed, orvane::filesystem::path const& folder)>;

// Brings `target` to the state the manifests of `entries` describe (merged, the first one
// winning on a path claimed twice), staging downloads in `staging`, every file-system call
// through `fs`. The run goes in phases, each of which logs its failure and stops the run:
// prepare (manifests, inspection, solution), download, verify, apply and flush. The
// operations are applied to a clone of the target beside it (see beside_folder.h), made on a
// thread of its own while the blobs download, after a check that its file system has room for
// the new files; once every operation has run, what they wrote is flushed to stable storage,
// `commit` runs, and the clone is swapped in as the target in one step. Then "OK\n" goes to standard output and
// `staging` is removed. False on any failure or abort, after its log line (and the failure's cause noted, see
// failure_cause.h); the target is then as it was. The abort callback is polled between steps only;
// what stops a running transfer at once is NetQueue::abortAll (the updater's cancel callback
// calls it). Empty callbacks are allowed; `transfer` hears the byte counts of the blob
// downloads. `fs` must outlive the queue's work: a download still queued when the run stops
// early writes through it until the queue has stopped. The target is inspected through `cache`
// (see inspection_cache.h; by default in memory).
[[nodiscard]] bool trovelUpdate(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                                std::vector<UpdateEntry> const& entries, orvane::filesystem::path const& target,
                                orvane::filesystem::path const& staging, UpdateProgressCallback progress,
                                UpdateStatusCallback status, UpdateAbortCallback abort,
                                UpdateTransferCallback transfer = {}, InspectionCache const& cache = {},
                                UpdateCommitCallback commit = {});

// The release of all `entries` merged in order. Not valid when no manifest could be read, or
// when the abort callback answered true before a manifest. Empty callbacks are allowed.
[[nodiscard]] trovel::release getAllManifests(orvane::net::NetQueue& queue, std::vector<UpdateEntry> const& entries,
                                              UpdateProgressCallback progress, UpdateStatusCallback status,
                                              UpdateAbortCallback abort);

// Adds to `into` the sources, directories, files and links of `from` that `into` does not
// have yet (each one it has is a logged warning) and marks `into` valid. An invalid `from`
// changes nothing.
void mergeManifests(trovel::release& into, trovel::release const& from);
// The same, moving the entries out of `from`, which is left empty.
void mergeManifests(trovel::release& into, trovel::release&& from);

// Writes `destination` from `source`, decoding LZMA-alone data on the way when `decode`,
// through its sibling `destination` + ".tmp" (created afresh, never through a link), and
// renames that into place with the executable bits set as asked only when what was written is
// exactly `expected`. Clear on success; else the error of the first failing step, ENODATA
// (generic category) when the LZMA data is corrupt or truncated or the contents run longer
// than `expected`, EBADMSG when they end shorter or have another SHA-1. On failure
// `destination` is untouched and the temporary removed.
[[nodiscard]] std::error_code writeVerifiedFile(orvane::filesystem::base_filesystem const& fs,
                                                orvane::filesystem::path const& source,
                                                orvane::filesystem::path const& destination,
                                                ExpectedContents const& expected, bool decode, bool executable);

// Clear when `file` holds exactly `expected`; EBADMSG when it holds something else, or the
// error of opening or reading it.
[[nodiscard]] std::error_code verifyFile(orvane::filesystem::base_filesystem const& fs,
                                         orvane::filesystem::path const& file, ExpectedContents const& expected);

// Downloads the file `file` (relative, as the manifest names it) of the release of `entry` to
// `destination` through `fs`, from its smallest source, decoding LZMA on the way. True when the
// file arrived and its SHA-1 matched; false after a logged failure or an abort. The executable
// flag is not applied.
[[nodiscard]] bool trovelGetSingleFile(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                                       UpdateEntry const& entry, orvane::filesystem::path const& file,
                                       orvane::filesystem::path const& destination, UpdateProgressCallback progress,
                                       UpdateStatusCallback status, UpdateAbortCallback abort);
