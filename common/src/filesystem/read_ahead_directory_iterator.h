// The walk of recursive_directory_iterator (the same entries with the same statuses, in the same
// order, and the same failures at the same point) with folders listed ahead of the caller by a
// few reader threads: each one reads a whole folder, its names and then the status of each name
// relative to the open folder, so that the statuses of several folders are read at once. What the
// caller sees never depends on thread timing: it takes the folders in the sequential walk's order,
// listing a folder itself when no reader has started it, and waiting for it when one has.
// Readers stay a bounded number of entries ahead of the caller; folders they read past a
// failure are read for nothing, never shown.
//
// Thread safety: an iterator (not copyable) is used by one thread. Its readers share only the
// queue of folders to read, under one mutex; a folder is filled by one thread before any other
// looks at it. The file system is called from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <system_error>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "filesystem/recursive_directory_iterator.h"

namespace orvane::filesystem {

class read_ahead_directory_iterator {
 public:
  // By default, the entries listed and not yet passed by the caller beyond which readers wait.
  static constexpr std::size_t kReadAhead = std::size_t{1} << 16;

  // As recursive_directory_iterator's constructor; `readers` threads (none: the walk is the
  // sequential one) list folders ahead, by at most about `readAhead` entries. Readers that
  // cannot be started are done without.
  read_ahead_directory_iterator(base_filesystem const& fs, path const& start, std::error_code& ec, std::size_t readers,
                                std::size_t readAhead = kReadAhead);
  // Stops and joins the readers, each after the folder it is reading.
  ~read_ahead_directory_iterator();
  read_ahead_directory_iterator(read_ahead_directory_iterator const&) = delete;
  read_ahead_directory_iterator& operator=(read_ahead_directory_iterator const&) = delete;

  // Only valid while not at_end().
  directory_entry const& operator*() const { return levels_.back().entry; }
  directory_entry const* operator->() const { return &levels_.back().entry; }
  // Does nothing at the end.
  read_ahead_directory_iterator& operator++();

  // Callers loop while this is false and the error code is clear.
  [[nodiscard]] bool at_end() const { return levels_.empty(); }

  // The listings and the readers' queue; public only for the helpers of the source file.
  struct folder;
  struct queue;

 private:
  struct level {
    std::shared_ptr<folder> listing;
    std::size_t next = 0;            // the entry to deliver next
    std::size_t next_subfolder = 0;  // the subfolder entered next
    bool finished = false;           // every entry delivered, and its end reached
    directory_entry entry;           // the entry delivered last
  };

  void enter(std::shared_ptr<folder> listing);
  void next();
  void advance_top();
  void pop_level();
  void start_readers(std::size_t readers);

  base_filesystem const* fs_;
  std::error_code* ec_;
  std::shared_ptr<queue> queue_;
  std::vector<level> levels_;
  bool pending_descent_ = false;
};

}  // namespace orvane::filesystem
