// Remembers the SHA-1 of files under a key path together with the file's size and modification
// time, so that a file whose size and time are unchanged is not read again. Kept in memory only,
// or loaded from and saved to a cache file (one "key /#// sha1 microseconds size" line per
// entry). A cache file can only cost reading: a line that does not read as an entry discards the
// whole file, and a line without a size (the form before sizes were kept) answers no lookup.
//
// getHash, putHash, forgetUnasked and saveNow may be called from any number of threads at once:
// one mutex guards the map and the saving, while hashing and status queries run outside it.
// A persistent cacher reads its file when it is first used (on that thread, while any other
// waits): a caller may start other work first. Construction and destruction happen while no
// other thread uses the cacher.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "trovel/sha1_text.h"
#include "utils/mutex.h"

namespace trovel {

class Sha1Cacher {
 public:
  // What a persistent cacher starts from: the entries of its file, or none (every file is then
  // read, and the file is rewritten from what was read).
  enum class Start { FromFile, Empty };

  // An in-memory cacher: starts empty and never touches a cache file.
  explicit Sha1Cacher(orvane::filesystem::base_filesystem const& fs);
  // A persistent cacher: loads `cacheFile` when first used unless `start` is Empty (starting
  // empty when it is missing, unreadable, no regular file of at most 64 MiB, or holds an invalid
  // line) and writes it back on destruction unless it holds just what was loaded.
  Sha1Cacher(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path cacheFile,
             Start start = Start::FromFile);
  // Saves a persistent cache (saveNow) unless nothing changed since it was loaded.
  ~Sha1Cacher();
  Sha1Cacher(Sha1Cacher const&) = delete;
  Sha1Cacher& operator=(Sha1Cacher const&) = delete;

  // The SHA-1 of `file`, remembered under `key`: the stored one when the file's size and
  // modification time are both unchanged, else freshly computed and stored. Absent when the
  // file's status cannot be read or the file cannot be hashed.
  [[nodiscard]] std::optional<std::string> getHash(orvane::filesystem::path const& file,
                                                   orvane::filesystem::path const& key);
  // The same with the size and modification time the caller has just read (from the status of
  // a folder walk), which saves querying them again.
  [[nodiscard]] std::optional<std::string> getHash(orvane::filesystem::path const& file,
                                                   orvane::filesystem::path const& key,
                                                   orvane::filesystem::file_time modified, std::uint64_t size);
  // The stored hash of `key` when it was taken at this size and modification time (the entry
  // then counts as asked); nothing is read or logged. Absent on a miss.
  [[nodiscard]] std::optional<sha1_text> storedHash(orvane::filesystem::path const& key,
                                                    orvane::filesystem::file_time modified, std::uint64_t size)
      EXCLUDES(lock);
  // Stores `hash` for `key` with the current size and modification time of `file`. False when
  // they cannot be read.
  bool putHash(orvane::filesystem::path const& file, orvane::filesystem::path const& key, std::string const& hash);
  // Drops every entry that no getHash or putHash asked for since construction: after a complete
  // walk of a folder, those are the files that are gone.
  void forgetUnasked();
  // Writes the cache file now (persistent cachers only), changed or not. A failure is only logged.
  void saveNow();
  // Loads the cache file unless that is done, logging a failure; returns once it is loaded. The
  // other members call this themselves; a caller whose own log lines must follow the load's
  // calls it first.
  void waitUntilLoaded();

 private:
  struct Entry {
    // A digest is kept inline: no allocation per entry when loading, looking up or freeing.
    sha1_text sha1;
    orvane::filesystem::file_time modified;
    std::uint64_t size = 0;
    bool asked = false;
  };

  // The entries by key text: an open-addressing table of indices into one vector, so that
  // loading allocates no node per entry and a lookup reads one slot and one entry.
  class Table {
   public:
    // Room for `count` entries without growing.
    void reserve(std::size_t count);
    // The entry of `key`, or null. Valid until the next tryEmplace, eraseUnasked or clear.
    [[nodiscard]] Entry* find(std::string_view key);
    // The entry of `key`, added as Entry() when missing (then `added` is true).
    [[nodiscard]] Entry& tryEmplace(std::string_view key, bool& added);
    // Drops the entries that are not asked for.
    void eraseUnasked();
    void clear();
    [[nodiscard]] std::size_t size() const { return entries.size(); }
    // Each key with its entry, in no particular order.
    [[nodiscard]] std::vector<std::pair<std::string, Entry>> const& all() const { return entries; }

   private:
    // Which entry, plus one (0: empty), and the top bits of its key's hash.
    struct Slot {
      std::uint32_t entry = 0;
      std::uint32_t hash = 0;
    };
    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
    // The slot holding `key`, or the empty one where it would go.
    [[nodiscard]] Slot& slotOf(std::string_view key, std::size_t hash);
    // Lays the slots out again for `slotCount` slots (a power of two).
    void rehash(std::size_t slotCount);

    std::vector<std::pair<std::string, Entry>> entries;
    // A power of two, at most three quarters full; empty before the first entry.
    std::vector<Slot> slots;
  };

  // How loading the cache file went.
  struct LoadOutcome {
    enum class Kind { Loaded, Unreadable, InvalidLine } kind = Kind::Loaded;
    std::error_code error;
    std::string line;
  };

  LoadOutcome load() REQUIRES(lock);
  void logLoad() const;
  std::optional<sha1_text> storedHashOf(std::string_view keyText, orvane::filesystem::file_time modified,
                                        std::uint64_t size) REQUIRES(lock);
  // The stored hash when its size and time are these, else the freshly computed one, then stored.
  std::optional<std::string> hashUnlessCached(orvane::filesystem::path const& file, orvane::filesystem::path const& key,
                                              orvane::filesystem::file_time modified, std::uint64_t size)
      EXCLUDES(lock);
  // The cache file's text: the entries in fast_path_compare order of their keys.
  std::string savedText() const REQUIRES(lock);

  bool persistent = false;
  orvane::filesystem::base_filesystem const& filesystem;
  orvane::filesystem::path cacheFile;
  util::Mutex lock;
  // Keyed by the key's abstract path text: loading and lookups then build no path values, and
  // only a save puts the keys in order.
  Table cache GUARDED_BY(lock);
  // The key text of the last lookup: its buffer is reused, so a lookup allocates nothing.
  std::string lookupKey GUARDED_BY(lock);
  // False while the cache file, loaded again, would give exactly these entries.
  bool changed GUARDED_BY(lock) = false;
  // The entries no getHash or putHash asked for yet.
  std::size_t unasked GUARDED_BY(lock) = 0;
  // Set by the constructor, then only read; the outcome is written once, under `loaded`.
  bool loadPending = false;
  LoadOutcome loadOutcome;
  std::once_flag loaded;
};

}  // namespace trovel
