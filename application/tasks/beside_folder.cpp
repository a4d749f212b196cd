#include "application/tasks/beside_folder.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "filesystem/recursive_directory_iterator.h"
#include "filesystem/tree_clone.h"
#include "logging/log.h"
#include "sentry/sentry_log.h"
#include "trovel/threadpool.h"

namespace {

constexpr std::string_view kLogSource = "application/tasks/beside_folder";

using orvane::filesystem::base_filesystem;
using orvane::filesystem::file_type;
using orvane::filesystem::path;

constexpr std::string_view kNextSuffix = ".next";
constexpr std::string_view kOldSuffix = ".old";
constexpr std::string_view kMarkerSuffix = ".swap";
constexpr int kMaxLinks = 40;

// `folder` with every link on its way followed, a final one too, also when what it names is
// missing: the siblings must lie beside the real folder, on its file system.
path resolve(base_filesystem const& fs, path const& folder, std::error_code& ec) {
  path p = folder;
  for (int links = 0; links < kMaxLinks; ++links) {
    if (fs.symlink_status(p, ec).type != file_type::symlink || ec) break;
    path const target = fs.read_symlink(p, ec);
    if (ec) return path();
    p = target.root.empty() ? p.parent_path() / target : target;
  }
  if (ec) return path();
  return fs.weakly_canonical(p, ec);
}

bool present(base_filesystem const& fs, path const& p, std::error_code& ec) {
  return fs.symlink_status(p, ec).type != file_type::not_found && !ec;
}

// Writes the marker that tells a later start a swap by renames is under way, and makes it
// durable before the first rename relies on it.
bool writeMarker(base_filesystem const& fs, path const& marker, std::error_code& ec) {
  orvane::filesystem::file_handle file = fs.create_file(marker, ec);
  if (ec) return false;
  constexpr std::string_view kText = "swap\n";
  bool const written = fs.write_file(file, kText.data(), kText.size(), ec) && !ec;
  std::error_code closeError;
  if (!fs.close_file(file, closeError) && written) ec = closeError;
  return !ec && fs.sync(marker, ec) && fs.sync(marker.parent_path(), ec);
}

void removeMarker(base_filesystem const& fs, path const& marker) {
  std::error_code ec;
  if (!fs.remove(marker, ec) || !fs.sync(marker.parent_path(), ec)) {
    LOG_WARNING << "The swap marker " << marker << " could not be removed: " << ec.message();
  }
}

// Entries removed by one task of removeTree.
constexpr std::size_t kRemovalChunk = 128;
// Removals are metadata changes that wait for the file system, not for a core.
constexpr int kRemovalThreads = 8;

// Removes each of `entries` (no folders); the first failure, else clear.
std::error_code removeEach(base_filesystem const& fs, std::vector<path> const& entries, std::size_t from,
                           std::size_t to) {
  std::error_code ec;
  for (std::size_t i = from; i < to; ++i) {
    if (!fs.remove(entries[i], ec) && ec != std::errc::no_such_file_or_directory) return ec;
  }
  return std::error_code();
}

// Removes `folder` (missing counts as removed) and everything below it: the files and links a
// chunk at a time on a pool, since most of an old release's files are links to the new one and
// each costs the file system a change of its own; then the folders, deepest first. False on the
// first failure, with ec set and what was not removed left.
bool removeTree(base_filesystem const& fs, path const& folder, std::error_code& ec) {
  file_type const type = fs.symlink_status(folder, ec).type;
  if (ec || type == file_type::not_found || type == file_type::none) return !ec;
  if (type != file_type::directory) return fs.remove(folder, ec);
  std::vector<path> entries;
  std::vector<path> folders{folder};
  for (orvane::filesystem::recursive_directory_iterator it(fs, folder, ec); !ec && !it.at_end(); ++it) {
    (it->status.type == file_type::directory ? folders : entries).push_back(it->path);
  }
  if (ec) return false;
  std::vector<std::error_code> outcomes;
  try {
    threadpool::Worker<std::error_code> pool("remove", kRemovalThreads);
    for (std::size_t from = 0; from < entries.size(); from += kRemovalChunk) {
      std::size_t const to = std::min(entries.size(), from + kRemovalChunk);
      pool.addWork([&fs, &entries, from, to] { return removeEach(fs, entries, from, to); }, 0);
    }
    outcomes = pool.consumeResults();
  } catch (std::system_error const&) {
    // No threads to be had: one after the other.
    outcomes = {removeEach(fs, entries, 0, entries.size())};
  }
  for (std::error_code const& outcome : outcomes) {
    if (outcome) {
      ec = outcome;
      return false;
    }
  }
  // A pre-order walk lists every folder before what it holds.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (!fs.rmdir(*it, ec)) return false;
  }
  return true;
}

// False, after a warning, when it stays.
bool removeOld(base_filesystem const& fs, path const& old) {
  std::error_code ec;
  if (removeTree(fs, old, ec)) return true;
  CRUMB(Warning, Update) << "The replaced folder " << old << " could not be removed: " << ec.message()
                         << "; the next start removes it.";
  return false;
}

}  // namespace

path besideName(path const& folder, std::string_view suffix) {
  path sibling = folder;
  if (!sibling.components.empty()) {
    std::string name(sibling.components.back());
    name += suffix;
    sibling.components.replace_back(name);
  }
  return sibling;
}

BesideFolder::BesideFolder(base_filesystem const& fs, path real)
    : fs(&fs), real(std::move(real)), next(besideName(this->real, kNextSuffix)) {}

BesideFolder::BesideFolder(BesideFolder&& other) noexcept
    : fs(other.fs), real(std::move(other.real)), next(std::move(other.next)), owned(other.owned) {
  other.owned = false;
}

BesideFolder::~BesideFolder() {
  if (owned) discard();
}

std::optional<BesideFolder> BesideFolder::prepare(base_filesystem const& fs, path const& installed,
                                                  std::vector<path>& fresh, std::error_code& ec) {
  path real = resolve(fs, installed, ec);
  if (ec || real.components.empty()) {
    if (!ec) ec = std::error_code(EINVAL, std::generic_category());
    CRUMB(Error, Update) << "The folder of " << installed << " cannot be found. Error: " << ec.message();
    return std::nullopt;
  }
  // The folder is replaced, not written into; one that could not be written into (a read-only
  // mount of its own, say) cannot be replaced either, and is refused before any work.
  if (!fs.is_writable(real, ec)) {
    if (!ec) {
      std::error_code ignored;
      ec = std::make_error_code(fs.space(real, ignored).read_only ? std::errc::read_only_file_system
                                                                  : std::errc::permission_denied);
    }
    CRUMB(Error, Update) << real << " cannot be written. Error: " << ec.message();
    return std::nullopt;
  }
  BesideFolder beside(fs, std::move(real));
  orvane::filesystem::tree_clone_counts counts;
  if (!removeTree(fs, beside.next, ec) ||
      !orvane::filesystem::clone_tree(fs, beside.real, beside.next, fresh, counts, ec)) {
    CRUMB(Error, Update) << beside.real << " could not be cloned into " << beside.next << ". Error: " << ec.message();
    beside.discard();
    return std::nullopt;
  }
  CRUMB(Info, Update) << "Applying the update in " << beside.next << ", a clone of " << beside.real << " ("
                      << counts.linked << " files linked, " << counts.cloned << " cloned, " << counts.copied
                      << " copied).";
  return beside;
}

bool BesideFolder::swapIn(std::error_code& ec) {
  bool byRenames = false;
  if (!fs->exchange(real, next, ec)) {
    if (!orvane::filesystem::exchange_refused(ec)) {
      CRUMB(Error, Update) << real << " and " << next << " could not be exchanged. Error: " << ec.message();
      return false;
    }
    LOG_INFO << "The file system of " << real << " cannot exchange folders (" << ec.message()
             << "); swapping by two renames.";
    if (!swapByRenames(ec)) return false;
    byRenames = true;
  }
  // Until the folder holding both is flushed, a crash could still bring the old one back; an
  // update that cannot be made durable is undone and fails.
  if (!fs->sync(real.parent_path(), ec)) {
    CRUMB(Error, Update) << "The folder holding " << real << " could not be flushed. Error: " << ec.message();
    swapBack(byRenames);
    return false;
  }
  CRUMB(Info, Update) << "The updated folder is in place at " << real << ".";
  replaced = byRenames ? besideName(real, kOldSuffix) : next;
  owned = false;
  ec.clear();
  return true;
}

void BesideFolder::swapBack(bool byRenames) {
  std::error_code ec;
  path const old = besideName(real, kOldSuffix);
  bool const back = byRenames ? fs->rename(real, next, ec) && fs->rename(old, real, ec) : fs->exchange(real, next, ec);
  if (!back) {
    // The marker, if any, stays: the next start completes the swap.
    CRUMB(Error, Update) << "The swap of " << real << " could not be undone. Error: " << ec.message();
    owned = false;
    return;
  }
  if (byRenames) removeMarker(*fs, besideName(real, kMarkerSuffix));
}

void BesideFolder::removeReplaced() {
  if (replaced.empty()) return;
  // The marker of a swap by renames goes last, so that the next start still knows the old one.
  if (removeOld(*fs, replaced) && replaced != next) removeMarker(*fs, besideName(real, kMarkerSuffix));
  replaced = path();
}

bool BesideFolder::swapByRenames(std::error_code& ec) {
  path const marker = besideName(real, kMarkerSuffix);
  path const old = besideName(real, kOldSuffix);
  std::error_code ignored;
  // A folder of that name is none of ours (a swap of ours would have left its marker).
  if (present(*fs, old, ec) && !ec) ec = std::error_code(EEXIST, std::generic_category());
  if (ec || !writeMarker(*fs, marker, ec)) {
    CRUMB(Error, Update) << "The swap of " << real << " could not be prepared. Error: " << ec.message();
    fs->remove(marker, ignored);
    return false;
  }
  if (!fs->rename(real, old, ec)) {
    CRUMB(Error, Update) << real << " could not be moved aside. Error: " << ec.message();
    removeMarker(*fs, marker);
    return false;
  }
  if (!fs->rename(next, real, ec)) {
    CRUMB(Error, Update) << next << " could not be moved into place. Error: " << ec.message();
    std::error_code back;
    if (fs->rename(old, real, back)) {
      removeMarker(*fs, marker);
    } else {
      // The marker and the complete sibling stay: the next start completes the swap.
      owned = false;
    }
    return false;
  }
  // The marker stays until the old release is gone: a "<folder>.old" without one is none of ours.
  // swapIn flushes the folder holding both.
  return true;
}

void BesideFolder::discard() {
  owned = false;
  std::error_code ec;
  if (!removeTree(*fs, next, ec)) {
    LOG_WARNING << "The unfinished folder " << next << " could not be removed: " << ec.message();
  }
}

BesideRecovery recoverBesideFolder(base_filesystem const& fs, path const& installed, std::error_code& ec) {
  path const real = resolve(fs, installed, ec);
  if (ec || real.components.empty()) return ec ? BesideRecovery::Failed : BesideRecovery::Clean;
  path const next = besideName(real, kNextSuffix);
  path const old = besideName(real, kOldSuffix);
  path const marker = besideName(real, kMarkerSuffix);
  bool const marked = present(fs, marker, ec);
  bool const realThere = !ec && present(fs, real, ec);
  bool const nextThere = !ec && present(fs, next, ec);
  bool const oldThere = !ec && present(fs, old, ec);
  if (ec) return BesideRecovery::Failed;

  if (!marked) {
    // A run killed before its swap, or after the exchange but before the old release was removed.
    if (!nextThere) return BesideRecovery::Clean;
    if (!removeTree(fs, next, ec)) return BesideRecovery::Failed;
    CRUMB(Info, Update) << "Removed what an interrupted update left beside " << real << ".";
    return BesideRecovery::Removed;
  }

  // The marker is written once the sibling is complete, so the swap is completed wherever it
  // stopped; only a sibling that is gone with the installed folder moved aside is undone.
  BesideRecovery outcome = BesideRecovery::Completed;
  if (!realThere && oldThere && !nextThere) {
    if (!fs.rename(old, real, ec)) return BesideRecovery::Failed;
    outcome = BesideRecovery::Undone;
  } else if (nextThere) {
    if (realThere && !oldThere && !fs.rename(real, old, ec)) return BesideRecovery::Failed;
    if (realThere && oldThere) {
      // Not a state the renames leave; the installed folder wins.
      if (!removeTree(fs, next, ec)) return BesideRecovery::Failed;
      outcome = BesideRecovery::Undone;
    } else if (!fs.rename(next, real, ec)) {
      return BesideRecovery::Failed;
    }
  }
  if (!fs.sync(real.parent_path(), ec)) return BesideRecovery::Failed;
  if (removeOld(fs, old)) removeMarker(fs, marker);
  CRUMB(Info, Update) << (outcome == BesideRecovery::Undone ? "Undid" : "Completed") << " the interrupted swap of "
                      << real << ".";
  return outcome;
}

std::optional<std::string> lackOfSpace(base_filesystem const& fs, path const& folder, std::uint64_t bytes) {
  std::error_code ec;
  orvane::filesystem::space_info const space = fs.space(folder, ec);
  if (ec || !space.valid) {
    LOG_WARNING << "The free space of " << folder << " cannot be read: " << ec.message();
    return std::nullopt;
  }
  std::uint64_t const needed = bytes + kFreeSpaceMargin;
  if (space.available >= needed) return std::nullopt;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  return "the update needs " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB (" + std::to_string(bytes) +
         " bytes of new files and " + std::to_string(kFreeSpaceMargin / kMiB) + " MiB to spare), the disk has " +
         std::to_string(space.available / kMiB) + " MiB free.";
}
