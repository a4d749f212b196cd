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
  bool at_end() const { return rdi_todo == nullptr; }

  struct level {
    std::unique_ptr<base_directory> reader;
    directory_entry entry;
  };
  // The stack of open directories; null at the end.
  std::shared_ptr<std::deque<level>> rdi_todo;

 private:
  void enter(path const& directory);
  bool advance_top();
  void release() { rdi_todo.reset(); }

  base_filesystem const* fs_;
  std::error_code* ec_;
  path current_directory_;
  bool pending_descent_ = false;
};

}  // namespace orvane::filesystem
