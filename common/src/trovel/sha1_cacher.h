// Remembers the SHA-1 of files under a key path together with the file's modification time, so
// that an unchanged file is not hashed again. Kept in memory only, or loaded from and saved to
// a cache file (one "key /#// sha1 microseconds" line per entry).
//
// getHash, putHash and saveNow may be called from any number of threads at once: one mutex
// guards the map and the saving, while hashing and modification-time queries run outside it.
// Construction and destruction happen while no other thread uses the cacher.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "utils/mutex.h"

namespace trovel {

class Sha1Cacher {
 public:
  // An in-memory cacher: starts empty and never touches a cache file.
  explicit Sha1Cacher(orvane::filesystem::base_filesystem const& fs);
  // A persistent cacher: loads `cacheFile` (starting empty when it is missing, unreadable, no
  // regular file of at most 64 MiB, or holds an invalid line) and writes it back on destruction
  // in any case.
  Sha1Cacher(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path cacheFile);
  // Saves a persistent cache (saveNow).
  ~Sha1Cacher();
  Sha1Cacher(Sha1Cacher const&) = delete;
  Sha1Cacher& operator=(Sha1Cacher const&) = delete;

  // The SHA-1 of `file`, remembered under `key`: the stored one when the file's modification
  // time is unchanged, else freshly computed and stored. Absent when the modification time
  // cannot be read or the file cannot be hashed.
  [[nodiscard]] std::optional<std::string> getHash(orvane::filesystem::path const& file,
                                                   orvane::filesystem::path const& key);
  // The same with the modification time the caller has just read (from the status of a folder
  // walk), which saves querying it again.
  [[nodiscard]] std::optional<std::string> getHash(orvane::filesystem::path const& file,
                                                   orvane::filesystem::path const& key,
                                                   orvane::filesystem::file_time modified);
  // Stores `hash` for `key` with the current modification time of `file`. False when that
  // time cannot be read.
  bool putHash(orvane::filesystem::path const& file, orvane::filesystem::path const& key, std::string const& hash);
  // Writes the cache file now (persistent cachers only). A failure is only logged.
  void saveNow();

 private:
  using Entry = std::pair<std::string, orvane::filesystem::file_time>;

  void load() REQUIRES(lock);
  // The stored hash when its time is `modified`, else the freshly computed one, then stored.
  std::optional<std::string> hashUnlessCached(orvane::filesystem::path const& file,
                                              orvane::filesystem::path const& key,
                                              orvane::filesystem::file_time modified) EXCLUDES(lock);

  bool persistent = false;
  orvane::filesystem::base_filesystem const& filesystem;
  orvane::filesystem::path cacheFile;
  util::Mutex lock;
  std::map<orvane::filesystem::path, Entry, orvane::filesystem::fast_path_compare> cache GUARDED_BY(lock);
};

}  // namespace trovel
