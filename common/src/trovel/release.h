// The release model: one description of an installed folder, either the one a release manifest
// asks for (with the download sources of every file content) or the one found on disk by
// inspecting the folder (SHA-1 of every file, hashed on a pool of worker threads).
//
// A release is a plain value; distinct objects may be used from different threads. The
// factories may be called from any thread; an inspection hashes on a pool of its own and writes
// the release on the calling thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "filesystem/path.h"
#include "trovel/blob_url.h"
#include "trovel/manifest_text.h"
#include "trovel/manifests.h"
#include "trovel/sha1_text.h"

namespace orvane::filesystem {
class base_filesystem;
}

namespace trovel {

// One regular file.
struct file_entry {
  sha1_text sha1;  // of the contents; empty when hashing failed
  bool executable = false;
  std::uint64_t size = 0;

  bool operator==(file_entry const&) const = default;
};

// One place the contents of a file can be downloaded from.
class source_entry {
 public:
  // Every source built from a manifest is a download, of this kind; no other kind is fetched.
  static constexpr std::int32_t kDownload = 2;

  source_entry() = default;
  // A download of the blob with SHA-1 `sha1` and `size` bytes from `url`, for the contents with
  // SHA-1 `contents`; sources built with the same `recent` share the texts of their addresses
  // (see blob_url).
  source_entry(CompressionType compression, sha1_text sha1, std::uint64_t size, std::string_view url,
               sha1_text const& contents, blob_url::recent* recent = nullptr);

  std::int32_t kind = kDownload;
  CompressionType compression = CompressionType::Raw;
  std::uint64_t size = 0;  // of the downloaded blob

  // Of the downloaded blob (the compressed bytes for Lzma).
  [[nodiscard]] sha1_text const& sha1() const { return blobSha1; }
  // The address, given the SHA-1 of the contents it was built for.
  [[nodiscard]] std::string url(sha1_text const& contents) const {
    return address.text(blobSha1.text(), contents.text());
  }

  // Equal sources of the same contents have the same address.
  friend bool operator==(source_entry const& a, source_entry const& b);

 private:
  // Set together: the address is kept around the SHA-1's text.
  sha1_text blobSha1;
  blob_url address;
};

// Smaller blobs first, then by kind. Two sources equal in both are one element of a set.
struct source_entry_sorting {
  bool operator()(source_entry const& a, source_entry const& b) const {
    if (a.size != b.size) return a.size < b.size;
    return a.kind < b.kind;
  }
};

// The few sources of one content, in source_entry_sorting order. As in a set, a source equal to
// one already there in that order is not added. A sorted vector: a content has one or two.
class source_set {
 public:
  using const_iterator = std::vector<source_entry>::const_iterator;

  // The source equal to `source` in that order and whether it is the one just added.
  std::pair<const_iterator, bool> insert(source_entry source) {
    auto at = std::lower_bound(entries.begin(), entries.end(), source, source_entry_sorting());
    if (at != entries.end() && !source_entry_sorting()(source, *at)) return {at, false};
    return {entries.insert(at, std::move(source)), true};
  }

  [[nodiscard]] const_iterator begin() const { return entries.begin(); }
  [[nodiscard]] const_iterator end() const { return entries.end(); }
  [[nodiscard]] bool empty() const { return entries.empty(); }
  [[nodiscard]] std::size_t size() const { return entries.size(); }

  bool operator==(source_set const&) const = default;

 private:
  std::vector<source_entry> entries;
};

// Paths are relative to the described folder, without root; the empty path is the folder.
struct release {
  // Content SHA-1 -> where that content can be fetched; empty for an inspected folder.
  std::map<sha1_text, source_set> sources;
  // False when the description could not be built completely.
  bool valid = false;
  // Every directory, the folder itself (the empty path) included.
  std::set<orvane::filesystem::path, orvane::filesystem::fast_path_compare> directories;
  std::map<orvane::filesystem::path, file_entry, orvane::filesystem::fast_path_compare> files;
  // Every symbolic link and its target as written in the link.
  std::map<orvane::filesystem::path, orvane::filesystem::path, orvane::filesystem::fast_path_compare> symlinks;

  bool operator==(release const&) const = default;

  // The release `manifest` describes. Every bad entry is logged at Warning and skipped, and then
  // the release is not valid; the other entries are still taken.
  [[nodiscard]] static release fromTrovelManifest(ReleaseManifest const& manifest);
  // The same, emptying `manifest` entry by entry as they are taken.
  [[nodiscard]] static release fromTrovelManifest(ReleaseManifest&& manifest);
  // An empty, not valid release when the text does not read as a release manifest.
  [[nodiscard]] static release fromTrovelManifestContents(std::string const& text);
  // The same for a text in pieces (the same release, the same lines logged), emptying `text`. A
  // manifest whose keys come sorted is read piece by piece, each freed once passed; any other is
  // put together whole and read as by fromTrovelManifestContents.
  [[nodiscard]] static release fromTrovelManifestText(manifest_text&& text);
  // The same, releasing the text once it is read.
  [[nodiscard]] static release fromTrovelManifestContents(std::string&& text);
  // An empty, not valid release with ec set when the file cannot be read.
  [[nodiscard]] static release fromTrovelManifestFile(orvane::filesystem::base_filesystem const& fs,
                                                      orvane::filesystem::path const& file, std::error_code& ec);

  // The release found on disk under `folder`, hashing through an in-memory cache. Links are
  // recorded, never followed, except `folder` itself: a link to a folder is inspected through
  // (ENOTDIR when it points to anything else). Not valid (with what was collected so far) when the folder or an
  // entry cannot be examined, ec then holding the error, or when an entry is neither a file, a
  // directory nor a link (ec clear). A file that cannot be hashed gets an empty SHA-1 and does
  // not make the release invalid.
  [[nodiscard]] static release fromInspectedFolder(orvane::filesystem::base_filesystem const& fs,
                                                   orvane::filesystem::path const& folder, std::error_code& ec);
  // The same, hashing through the persistent cache kept in `cacheFile`: a file whose size and
  // modification time match its entry is not read. After a complete walk the file keeps the
  // entries of exactly the files found.
  [[nodiscard]] static release fromInspectedFolderWithPersistentCache(orvane::filesystem::base_filesystem const& fs,
                                                                      orvane::filesystem::path const& folder,
                                                                      orvane::filesystem::path const& cacheFile,
                                                                      std::error_code& ec);
  // The same trusting no entry of `cacheFile`: every file is read, as by fromInspectedFolder,
  // and the cache file is replaced by what was read.
  [[nodiscard]] static release fromInspectedFolderRenewingCache(orvane::filesystem::base_filesystem const& fs,
                                                                orvane::filesystem::path const& folder,
                                                                orvane::filesystem::path const& cacheFile,
                                                                std::error_code& ec);

 private:
  // An empty, not valid release for no manifest.
  static release fromReadManifest(std::optional<ReleaseManifest>&& manifest);
};

}  // namespace trovel
