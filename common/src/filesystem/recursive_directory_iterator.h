// Depth-first, pre-order walk of every entry below a start directory on any base_filesystem.
// A directory is yielded before its contents; links to directories are yielded but not entered.
// Siblings come in the order the file system lists them. Copies share one walk (a single-pass
// input iterator); an iterator and its copies are used by one thread at a time.
#pragma once

#include <deque>
#include <memory>
#include <system_error>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace orvane::filesystem {

struct directory_entry {
  base_filesystem const* filesystem = nullptr;
  // The start directory joined with the entry's path below it.
  orvane::filesystem::path path;
  // Its symlink_status, read once by the walk.
  file_status status{};

  // The path becomes its parent joined with `name`.
  void replace_filename(orvane::filesystem::path const& name);
};

class recursive_directory_iterator {
 public:
  // Every failure of the walk is stored in `ec`, which must outlive the iteration. Afterwards
  // the iterator is on the first entry, or at its end (empty tree or failure).
  recursive_directory_iterator(base_filesystem const& fs, path const& start, std::error_code& ec);
  recursive_directory_iterator(recursive_directory_iterator const&) = default;

  // Only valid while not at_end().
  directory_entry const& operator*() const;
  directory_entry const* operator->() const;
  // Does nothing at the end.
  recursive_directory_iterator& operator++();

  // Callers loop while this is false and the error code is clear.
  bool at_end() const { return rdi_todo_ == nullptr || rdi_todo_->levels.empty(); }

 private:
  struct level {
    std::unique_ptr<base_directory> reader;
    directory_entry entry;  // the entry read last from `reader`
  };
  // The state every copy shares: the stack of open directories, the directory entered last and
  // whether the current entry is a directory whose contents come next.
  struct rdi_todo {
    std::deque<level> levels;
    path current_directory;
    bool pending_descent = false;
  };

  void enter(path const& directory);
  void next();
  bool advance_top();
  void release();

  base_filesystem const* fs_;
  std::error_code* ec_;
  std::shared_ptr<rdi_todo> rdi_todo_;  // null, or without levels, at the end
};

}  // namespace orvane::filesystem
