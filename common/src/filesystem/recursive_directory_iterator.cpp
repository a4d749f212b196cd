#include "filesystem/recursive_directory_iterator.h"

#include <utility>

namespace orvane::filesystem {

void directory_entry::replace_filename(orvane::filesystem::path const& name) {
  // In place: the same result as path.parent_path() / name, without copying the path twice.
  if (!name.root.empty()) {
    path = name;
    return;
  }
  if (path.components.empty()) {
    path.root.clear();
  } else {
    path.components.pop_back();
  }
  path.components.append(name.components);
}

recursive_directory_iterator::recursive_directory_iterator(base_filesystem const& fs, path const& start,
                                                           std::error_code& ec)
    : fs_(&fs), ec_(&ec) {
  enter(start);
}

directory_entry const& recursive_directory_iterator::operator*() const { return rdi_todo_->levels.back().entry; }

directory_entry const* recursive_directory_iterator::operator->() const { return &rdi_todo_->levels.back().entry; }

recursive_directory_iterator& recursive_directory_iterator::operator++() {
  next();
  return *this;
}

void recursive_directory_iterator::release() {
  // Emptied rather than dropped, so that every copy sees the end.
  if (rdi_todo_) rdi_todo_->levels.clear();
}

void recursive_directory_iterator::enter(path const& directory) {
  std::unique_ptr<base_directory> reader = fs_->open_directory(directory, *ec_);
  if (*ec_) return;
  if (!rdi_todo_) rdi_todo_ = std::make_shared<rdi_todo>();
  rdi_todo_->current_directory = directory;
  // The placeholder name is replaced before the entry is ever seen.
  rdi_todo_->levels.push_back(level{std::move(reader), directory_entry{fs_, directory / "NULL"}});
  next();
}

void recursive_directory_iterator::next() {
  if (at_end()) return;
  if (rdi_todo_->pending_descent) {
    rdi_todo_->pending_descent = false;
    // Copied: entering pushes a level, which may move the entry.
    path const directory = rdi_todo_->levels.back().entry.path;
    enter(directory);
  } else {
    advance_top();
  }
  if (*ec_) return;
  while (!at_end() && rdi_todo_->levels.back().reader->finished()) {
    rdi_todo_->levels.pop_back();
    if (rdi_todo_->levels.empty()) return;
    advance_top();
  }
}

bool recursive_directory_iterator::advance_top() {
  level& top = rdi_todo_->levels.back();
  std::string name;
  bool const delivered = top.reader->advance(*ec_, name);
  if (*ec_) {
    release();
    return false;
  }
  if (!delivered) return false;
  top.entry.replace_filename(path::fromAbstractPath(name));
  if (!top.reader->entry_status(name, top.entry.status, *ec_)) {
    top.entry.status = fs_->symlink_status(top.entry.path, *ec_);
  }
  if (*ec_) {
    release();
    return false;
  }
  // Links to directories are yielded as links and never entered.
  if (top.entry.status.type == file_type::directory) rdi_todo_->pending_descent = true;
  return true;
}

}  // namespace orvane::filesystem
