/*
 * Runs the update engine on a component folder and records the installed versions in version
 * files. The engine reports through callbacks bound to the window, and through a hook that writes
 * version files into the prepared folder before the swap; a loop afterwards writes those the hook
 * passed over. Both ways end in writeVersionFile, which renames a finished temporary file over the
 * old one. The first failure ends the run with false.
 */
#include "application/tasks/update_trovel_component.h"

#include <unistd.h>

#include "application/tasks/trovel_update.h"
#include "application/utils/failure_cause.h"
#include "sentry/sentry_log.h"

namespace {

constexpr std::string_view kLogSource = "application/tasks/update_trovel_component";

using orvane::filesystem::path;

}  // namespace

// The three callbacks hold the window by reference, so it must outlive every copy of them. A
// percent of -1 only turns on indeterminate mode and leaves the last percentage alone; 0 or more
// turns that mode off first and then sets the value.
std::function<void(double)> windowProgress(Window& window) {
  return [&window](double percent) {
    if (percent < 0) {
      window.setIndeterminate(true);
      return;
    }
    window.setIndeterminate(false);
    window.setProgress(percent);
  };
}

std::function<void(std::string const&)> windowStatus(Window& window) {
  return [&window](std::string const& text) { window.setDetailText(text); };
}

std::function<bool()> windowCancelled(Window& window) {
  return [&window] { return window.isCancelled(); };
}

// For a file named comp.version and process id 4242 the text goes to comp.version.tmp4242 in the
// same folder, which keeps the rename within one directory.
VersionFileResult writeVersionFile(orvane::filesystem::base_filesystem const& fs, path const& file,
                                   std::string const& version, std::error_code& ec) {
  ec.clear();
  // The process id keeps two updaters that run at once from sharing a temporary file.
  path const temporary =
      file.parent_path() / path({std::string(file.filename()) + ".tmp" + std::to_string(getpid())}, "");
  // Afresh and never through a link: a release may have installed an entry of that name.
  orvane::filesystem::file_handle handle = fs.create_file(temporary, ec);
  if (ec || !handle) return VersionFileResult::OpenFailed;

  // Cleanup errors go to a variable of their own, so that the caller still gets the error that
  // caused the failure in ec.
  std::error_code cleanup;
  if (!fs.write_file(handle, version.data(), version.size(), ec)) {
    (void)fs.close_file(handle, cleanup);
    fs.remove(temporary, cleanup);
    return VersionFileResult::WriteFailed;
  }
  // The order matters: the contents must be on disk before the rename makes them visible, or a
  // crash could leave the final name on an incomplete file. The first step that fails skips the
  // rest, so a failed close or sync never replaces the old file.
  if (!fs.close_file(handle, ec) || !fs.sync(temporary, ec) || !fs.rename(temporary, file, ec)) {
    fs.remove(temporary, cleanup);
    return VersionFileResult::CloseFailed;
  }
  // The temporary name is gone after the rename, so there is nothing to remove here.
  if (!fs.sync(file.parent_path(), ec)) return VersionFileResult::CloseFailed;
  return VersionFileResult::Written;
}

bool writeComponentVersionFile(orvane::filesystem::base_filesystem const& fs, path const& file,
                               std::string const& version, std::optional<path> const& writtenAt) {
  CRUMB(Info, Update) << "Trovel update succeeded, writing version file to: " << file << " !";
  std::error_code ec;
  VersionFileResult const result = writeVersionFile(fs, writtenAt.value_or(file), version, ec);
  if (result != VersionFileResult::Written) noteFailure(causeOfFileError(ec));
  switch (result) {
    case VersionFileResult::Written:
      return true;
    case VersionFileResult::OpenFailed:
      CRUMB(Error, Update) << "Error opening: " << file << ", Error message: " << ec.message();
      return false;
    case VersionFileResult::WriteFailed:
      CRUMB(Error, Update) << "Error writing component version to: " << file << ", Error message: " << ec.message();
      return false;
    case VersionFileResult::CloseFailed:
      CRUMB(Error, Update) << "Error closing: " << file << ", Error message: " << ec.message();
      return false;
  }
  // Every enumerator returns above, so this is reached only by a value outside the enumeration.
  return false;
}

bool UpdateTrovelComponent(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                           std::vector<UpdateEntry> const& entries, std::string const& name, path const& target,
                           path const& staging, Window& window, InspectionCache const& cache) {
  window.beginUpdate();
  window.setProgress(0.0);
  window.setStatusText("Updating " + name + "...");
  window.setDetailText("");

  std::string releases;
  for (UpdateEntry const& entry : entries) releases += " (" + entry.manifestUrl + " to version " + entry.version + ")";
  CRUMB(Info, Update) << "Trovel update in folder " << target << " will now run." << releases;

  // A version file in the updated folder is written there before it is swapped in, so that it
  // appears together with the release it names; any other one once the update is in place.
  std::vector<bool> written(entries.size(), false);
  // Only a version file directly in the target counts as inside. For the target /data/comp,
  // /data/comp/v.txt is written as v.txt in the prepared folder, while /data/comp/sub/v.txt is
  // left to the loop after the update. Both sides are resolved before comparing, so a link or
  // another spelling of the same folder still matches.
  auto const writeInside = [&](path const& installed, path const& folder) {
    std::error_code ignored;
    path const real = fs.weakly_canonical(installed, ignored);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::optional<path> const& file = entries[i].versionFile;
      if (!file || fs.weakly_canonical(file->parent_path(), ignored) != real) continue;
      if (!writeComponentVersionFile(fs, *file, entries[i].version, folder / file->filename())) return false;
      // Marks the entry so that the later loop does not write its file a second time.
      written[i] = true;
    }
    return true;
  };
  if (!trovelUpdate(
          fs, queue, entries, target, staging, windowProgress(window), windowStatus(window), windowCancelled(window),
          [&window](std::int64_t done, std::int64_t total) { window.setTransfer(done, total); }, cache, writeInside)) {
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    UpdateEntry const& entry = entries[i];
    // The release is already in place by now, so a failure here returns false without undoing it,
    // and version files written earlier stay.
    if (entry.versionFile && !written[i] && !writeComponentVersionFile(fs, *entry.versionFile, entry.version)) {
      return false;
    }
  }
  return true;
}
