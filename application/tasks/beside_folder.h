// An update is applied to a private sibling of the installed folder, "<folder>.next" on the same
// file system, which starts as a clone of it made of hard links; once complete and flushed, the
// two are exchanged in one step and the old one is removed. So the installed folder always holds
// one complete release, whenever the updater is killed. Where the file system cannot exchange
// two entries, two renames do it, under a marker file "<folder>.swap" that tells the next start
// to complete them. A linked component folder stays a link: the folder it names is swapped.
//
// recoverBesideFolder cleans up after a kill, and must run before anything reads the folder,
// while no updater works on it (under the update lock).
//
// Not thread-safe: one BesideFolder is used by one thread; the free functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

// Owns the sibling: one that was not swapped in is removed when the object goes.
class BesideFolder {
 public:
  BesideFolder(BesideFolder&& other) noexcept;
  BesideFolder& operator=(BesideFolder&&) = delete;
  BesideFolder(BesideFolder const&) = delete;
  ~BesideFolder();

  // Clones `installed` (a link to a folder followed) into its sibling, removing what a killed
  // run left there first. `fresh` receives what must be flushed before the swap (see
  // clone_tree). Nothing on failure, after a log line, with ec set and no sibling left.
  [[nodiscard]] static std::optional<BesideFolder> prepare(orvane::filesystem::base_filesystem const& fs,
                                                           orvane::filesystem::path const& installed,
                                                           std::vector<orvane::filesystem::path>& fresh,
                                                           std::error_code& ec);

  // The folder the update is applied to.
  [[nodiscard]] orvane::filesystem::path const& folder() const { return next; }
  // The folder it replaces: the installed one, its link followed.
  [[nodiscard]] orvane::filesystem::path const& installed() const { return real; }

  // Puts the sibling in the installed folder's place and flushes their parent. False on
  // failure, after a log line, with ec set and the installed folder as it was (a swap whose
  // flush failed is undone).
  [[nodiscard]] bool swapIn(std::error_code& ec);
  // After swapIn: removes the release it replaced (a failure is only logged: the next start
  // removes it).
  void removeReplaced();
  // Removes the sibling after a failed update; the installed folder is untouched.
  void discard();

 private:
  BesideFolder(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path real);
  bool swapByRenames(std::error_code& ec);
  void swapBack(bool byRenames);

  orvane::filesystem::base_filesystem const* fs;
  orvane::filesystem::path real;
  orvane::filesystem::path next;
  orvane::filesystem::path replaced;  // where the old release is after swapIn
  bool owned = true;                  // false once swapped in, discarded or moved from
};

// What recoverBesideFolder found.
enum class BesideRecovery {
  Clean,      // nothing left by an earlier run
  Removed,    // a sibling of a run killed before (or right after) its swap was removed
  Completed,  // a swap by renames was completed
  Undone,     // a swap by renames was undone
  Failed,     // ec tells why; the folder may be missing until the next try
};

// Brings what an earlier, killed run left beside `installed` (a link followed) to one complete
// folder, logging what it did.
BesideRecovery recoverBesideFolder(orvane::filesystem::base_filesystem const& fs,
                                   orvane::filesystem::path const& installed, std::error_code& ec);

// The room an update needs on the file system of the folder it installs to beyond `bytes` of
// new contents.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{16} << 20;

// Nothing when the file system holding `folder` has `bytes` plus kFreeSpaceMargin available;
// otherwise a message that says how much is needed and how much there is, to follow a line that
// names the folder. Nothing too when
// the free space cannot be read (the update then fails where the disk does, if it does).
[[nodiscard]] std::optional<std::string> lackOfSpace(orvane::filesystem::base_filesystem const& fs,
                                                     orvane::filesystem::path const& folder, std::uint64_t bytes);

// The sibling of `folder` with `suffix` appended to its name.
[[nodiscard]] orvane::filesystem::path besideName(orvane::filesystem::path const& folder, std::string_view suffix);
