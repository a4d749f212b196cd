// The content-addressed store of an update-service folder: every blob is a file named by the
// SHA-1 of its bytes (see service_layout.h). A blob is first written to a temporary file in the
// store and then renamed to its name, so a blob that has its name is always complete; a blob
// that is already stored intact is never written again, and one whose bytes no longer match
// its name is replaced.
//
// Thread safety: the store keeps no state beyond its folder, so several threads may write
// blobs at once (each through its own temporary file).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace publish {

class BlobStore {
 public:
  // Temporary files are named with this prefix; they never have the form of a blob name.
  static constexpr char kTemporaryPrefix[] = ".incoming-";

  BlobStore(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path serviceFolder);

  orvane::filesystem::path const& serviceFolder() const { return service; }
  // The store's own folder.
  orvane::filesystem::path folder() const;
  // Where the blob named `sha1` is (or would be) stored.
  orvane::filesystem::path pathOf(std::string const& sha1) const;

  // Whether a blob of that name and size is stored. Its bytes are not read.
  [[nodiscard]] bool has(std::string const& sha1, std::uint64_t size) const;

  enum class State { Absent, Intact, Damaged };
  // Reads the stored blob: Intact when it is a regular file of `size` bytes with the SHA-1
  // `sha1`, Absent when there is no file of that name, Damaged otherwise (also when it cannot
  // be read).
  [[nodiscard]] State check(std::string const& sha1, std::uint64_t size) const;

  enum class Outcome { AlreadyThere, Added, Replaced };

  // A new temporary file in the store, open for writing ("wb"). A handle that is not open
  // when the store folder cannot be made or the file cannot be created (ec says why).
  [[nodiscard]] orvane::filesystem::file_handle createTemporary(orvane::filesystem::path& temporary,
                                                                std::error_code& ec) const;
  // Gives a closed temporary file holding a blob the name `sha1`. When that blob is stored
  // intact already, the temporary is removed (AlreadyThere); a damaged one is replaced. False on
  // failure (ec says why); the temporary is removed then too.
  [[nodiscard]] bool commit(orvane::filesystem::path const& temporary, std::string const& sha1, std::uint64_t size,
                            Outcome& outcome, std::error_code& ec) const;
  // Removes a temporary file that is not wanted, ignoring errors.
  void discard(orvane::filesystem::path const& temporary) const;

  // Stores `bytes` as a blob; sha1 receives its name. False on failure (ec says why).
  [[nodiscard]] bool putBytes(std::string const& bytes, std::string& sha1, Outcome& outcome, std::error_code& ec) const;

 private:
  orvane::filesystem::base_filesystem const& fs;
  orvane::filesystem::path service;
};

}  // namespace publish
