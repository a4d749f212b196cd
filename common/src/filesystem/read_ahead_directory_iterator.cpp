#include "filesystem/read_ahead_directory_iterator.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace orvane::filesystem {

// One folder's listing: what the sequential walk would read from it, up to its first failure.
struct read_ahead_directory_iterator::folder {
  enum : int { queued, reading, read };

  explicit folder(orvane::filesystem::path p) : path(std::move(p)) {}

  struct listed {
    std::string name;
    file_status status;
    // A name that reads as just one component of its own, as every name a folder lists does:
    // it then replaces the last component of the walk's path in place.
    bool plain = false;
  };

  orvane::filesystem::path const path;
  // Who lists it: the thread that moves it from queued to reading; `read` once it is filled.
  std::atomic<int> state{queued};
  // The fields below are written by that thread only, before `read` is published.
  bool opened = false;
  std::vector<listed> entries;
  // The failure that ends the listing: of the open (opened false) or after the entries.
  std::error_code error;
  // One per directory entry, in the entries' order.
  std::vector<std::shared_ptr<folder>> subfolders;
};

struct read_ahead_directory_iterator::queue {
  explicit queue(std::size_t limit) : limit(limit) {}

  // Guards `pending`, `ahead` and `stop`, and every change of a folder to `read`.
  std::mutex mutex;
  // Readers wait here for folders to read, for the caller to catch up, or for the stop.
  std::condition_variable wake;
  // The caller waits here for the folder a reader is listing.
  std::condition_variable done;
  // Folders to read, the next one the caller needs first (it may already be taken).
  std::deque<std::shared_ptr<folder>> pending;
  // Entries listed and not yet passed by the caller.
  std::size_t ahead = 0;
  std::size_t const limit;
  bool stop = false;
  std::vector<std::thread> readers;
};

namespace {

using folder = read_ahead_directory_iterator::folder;
using queue = read_ahead_directory_iterator::queue;

// Lists `f` as the sequential walk reads a folder: each name, then its status from the open
// folder, or by path when the reader cannot tell; the first failure ends the listing.
void list(base_filesystem const& fs, folder& f) {
  std::unique_ptr<base_directory> reader = fs.open_directory(f.path, f.error);
  if (f.error) return;
  f.opened = true;
  std::string name;
  for (;;) {
    bool const delivered = reader->advance(f.error, name);
    if (f.error || !delivered) return;
    folder::listed entry{name, {}, !name.empty() && name != "." && name.find('/') == std::string::npos};
    if (!reader->entry_status(name, entry.status, f.error)) {
      entry.status = fs.symlink_status(f.path / path::fromAbstractPath(name), f.error);
    }
    if (f.error) return;
    if (entry.status.type == file_type::directory) {
      f.subfolders.push_back(std::make_shared<folder>(f.path / path::fromAbstractPath(name)));
    }
    f.entries.push_back(std::move(entry));
  }
}

// Marks `f` read and queues its subfolders, first to be read: the caller needs them next.
void publish(queue& q, std::shared_ptr<folder> const& f) {
  {
    std::unique_lock lock(q.mutex);
    f->state.store(folder::read, std::memory_order_release);
    q.ahead += f->entries.size();
    q.pending.insert(q.pending.begin(), f->subfolders.begin(), f->subfolders.end());
  }
  q.done.notify_all();
  if (!f->subfolders.empty()) q.wake.notify_all();
}

// Lists `f` on this thread unless another has taken it, then waits until it is read.
void obtain(base_filesystem const& fs, queue& q, std::shared_ptr<folder> const& f) {
  int expected = folder::queued;
  if (f->state.compare_exchange_strong(expected, folder::reading, std::memory_order_acq_rel)) {
    list(fs, *f);
    publish(q, f);
    return;
  }
  std::unique_lock lock(q.mutex);
  while (f->state.load(std::memory_order_acquire) != folder::read) q.done.wait(lock);
}

// The next queued folder for a reader to take, or null once it is told to stop.
std::shared_ptr<folder> take(queue& q) {
  std::unique_lock lock(q.mutex);
  for (;;) {
    if (q.stop) return nullptr;
    while (q.ahead < q.limit && !q.pending.empty()) {
      std::shared_ptr<folder> f = std::move(q.pending.front());
      q.pending.pop_front();
      int expected = folder::queued;
      if (f->state.compare_exchange_strong(expected, folder::reading, std::memory_order_acq_rel)) return f;
    }
    q.wake.wait(lock);
  }
}

void read_folders(base_filesystem const& fs, queue& q) {
  while (std::shared_ptr<folder> f = take(q)) {
    list(fs, *f);
    publish(q, f);
  }
}

}  // namespace

read_ahead_directory_iterator::read_ahead_directory_iterator(base_filesystem const& fs, path const& start,
                                                             std::error_code& ec, std::size_t readers,
                                                             std::size_t readAhead)
    : fs_(&fs), ec_(&ec), queue_(std::make_shared<queue>(readAhead)) {
  auto root = std::make_shared<folder>(start);
  obtain(fs, *queue_, root);
  // A start without subfolders needs no readers.
  if (root->opened && !root->subfolders.empty()) start_readers(readers);
  enter(std::move(root));
}

read_ahead_directory_iterator::~read_ahead_directory_iterator() {
  {
    std::unique_lock lock(queue_->mutex);
    queue_->stop = true;
  }
  queue_->wake.notify_all();
  for (std::thread& reader : queue_->readers) reader.join();
}

void read_ahead_directory_iterator::start_readers(std::size_t readers) {
  for (std::size_t i = 0; i < readers; ++i) {
    try {
      queue_->readers.emplace_back([fs = fs_, q = queue_.get()] { read_folders(*fs, *q); });
    } catch (std::system_error const&) {
      // The caller lists whatever the readers that did start leave.
      return;
    }
  }
}

read_ahead_directory_iterator& read_ahead_directory_iterator::operator++() {
  next();
  return *this;
}

void read_ahead_directory_iterator::enter(std::shared_ptr<folder> listing) {
  if (!listing->opened) {
    *ec_ = listing->error;
    return;
  }
  ec_->clear();
  // The placeholder name is replaced before the entry is ever seen.
  path placeholder = listing->path;
  placeholder.components.emplace_back();
  levels_.push_back(level{std::move(listing), 0, 0, false, directory_entry{fs_, std::move(placeholder)}});
  next();
}

void read_ahead_directory_iterator::next() {
  if (at_end()) return;
  if (pending_descent_) {
    pending_descent_ = false;
    level& top = levels_.back();
    // Taken out, so that a folder's listing is freed once its walk is done.
    std::shared_ptr<folder> child = std::move(top.listing->subfolders[top.next_subfolder++]);
    obtain(*fs_, *queue_, child);
    enter(std::move(child));
  } else {
    advance_top();
  }
  if (*ec_) return;
  while (!at_end() && levels_.back().finished) {
    pop_level();
    if (at_end()) return;
    advance_top();
  }
}

void read_ahead_directory_iterator::advance_top() {
  // A failure the caller left in place ends the walk, as the sequential walk's next read sees it.
  if (*ec_) {
    while (!at_end()) pop_level();
    return;
  }
  level& top = levels_.back();
  folder const& listing = *top.listing;
  if (top.next == listing.entries.size()) {
    top.finished = true;
    if (listing.error) {
      *ec_ = listing.error;
      // Emptied, as the sequential walk ends on a failure to read.
      while (!at_end()) pop_level();
    }
    return;
  }
  folder::listed const& listed = listing.entries[top.next++];
  component_list& components = top.entry.path.components;
  if (listed.plain && !components.empty()) {
    components.replace_back(listed.name);
  } else {
    top.entry.replace_filename(path::fromAbstractPath(listed.name));
  }
  top.entry.status = listed.status;
  // Links to directories are yielded as links and never entered.
  if (listed.status.type == file_type::directory) pending_descent_ = true;
}

void read_ahead_directory_iterator::pop_level() {
  std::size_t const passed = levels_.back().listing->entries.size();
  levels_.pop_back();
  bool wake = false;
  {
    std::unique_lock lock(queue_->mutex);
    wake = queue_->ahead >= queue_->limit;
    queue_->ahead -= passed;
  }
  if (wake) queue_->wake.notify_all();
}

}  // namespace orvane::filesystem
