#include "trovel/release.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "filesystem/base_filesystem.h"
#include "filesystem/read_ahead_directory_iterator.h"
#include "logging/log.h"
#include "trovel/file_contents.h"
#include "trovel/release_manifest_reader.h"
#include "trovel/sha1.h"
#include "trovel/sha1_cacher.h"
#include "trovel/threadpool.h"
#include "utils/processors.h"
#include "utils/string_utils.h"

namespace {
constexpr std::string_view kLogSource = "common/src/trovel/release";

using orvane::filesystem::base_filesystem;
using orvane::filesystem::file_status;
using orvane::filesystem::file_type;
using orvane::filesystem::path;
using trovel::CompressionType;
using trovel::blob_url;
using trovel::file_entry;
using trovel::release;
using trovel::source_entry;

// Every parent of `p` below the folder itself.
void addAncestors(release& result, path const& p) {
  for (path parent = p.parent_path(); !parent.empty(); parent = parent.parent_path()) {
    result.directories.insert(parent);
  }
}

// A key that would reach outside the installed folder: rooted, or with a ".." component.
bool leavesFolder(path const& p) {
  return !p.root.empty() || std::find(p.components.begin(), p.components.end(), "..") != p.components.end();
}

// Far beyond any real file, and small enough that the sizes of a whole release add up without
// overflow and stay exact as floating-point numbers.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 50;

// A NUL is where the system call ends the name, so "n\0" would act on "n"; the other control
// characters have no place in a file name either and would forge lines in the log.
bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Whether the link `link` of `result` reaches only entries inside the folder when the system
// follows `target`: no root, and every ".." climbs from a folder of the release, never out of
// the folder itself nor from behind another link (whose own target decides where that is).
bool linkStaysInside(release const& result, path const& link, path const& target) {
  if (!target.root.empty()) return false;
  path reached = link.parent_path();
  bool behindLink = false;
  for (std::string_view const component : target.components) {
    if (component == "..") {
      if (behindLink || reached.components.empty()) return false;
      reached = reached.parent_path();
      continue;
    }
    reached /= component;
    behindLink = behindLink || result.symlinks.contains(reached);
  }
  return true;
}

// Unknown for any name but "raw" and "lzma" (in any case); fromString leaves it unchanged then.
CompressionType compressionOf(std::string const& name) {
  CompressionType compression = CompressionType::Unknown;
  (void)reflection::fromString<CompressionType, util::CaseInsensitiveCompare>(name, compression);
  return compression;
}

// Adds one File entry, its addresses sharing their texts through `addresses`; false when it is
// skipped (it was logged).
bool addFile(release& result, std::string const& key, path const& p, trovel::SourceEntry const& entry,
             blob_url::recent& addresses) {
  auto const raw = entry.downloads.find("raw");
  if (raw == entry.downloads.end()) {
    LOG_WARNING << "File " << p << " has no raw download entry.\n";
    return false;
  }
  for (auto const& [name, download] : entry.downloads) {
    if (download.size > kMaxFileSize) {
      LOG_WARNING << "file \"" << key << "\": its " << name << " download claims " << download.size
                  << " bytes, skipping...";
      return false;
    }
    if (!trovel::isSha1Text(download.sha1)) {
      LOG_WARNING << "file \"" << key << "\": the SHA-1 of its " << name
                  << " download is not 40 lowercase hexadecimal digits, skipping...";
      return false;
    }
  }

  file_entry const file{raw->second.sha1, entry.executable, raw->second.size};
  bool hasSource = false;
  for (auto const& [name, download] : entry.downloads) {
    if (download.url.empty()) {
      LOG_WARNING << "ignoring " << name << " source of " << p << " without an URL...";
      continue;
    }
    // A source equal in size and kind to one already there is dropped by the set.
    result.sources[file.sha1].insert(
        source_entry(compressionOf(name), download.sha1, download.size, download.url, file.sha1, &addresses));
    hasSource = true;
  }
  if (!hasSource) {
    LOG_WARNING << "file " << p << ", has no downloads...";
    return false;
  }
  addAncestors(result, p);
  result.files[p] = file;
  return true;
}

using hash_result = std::pair<path, file_entry>;
using hash_pool = threadpool::Worker<hash_result>;

// One folder inspection: visits entries on the calling thread and hashes files on the pool.
class folder_inspection {
 public:
  folder_inspection(base_filesystem const& fs, trovel::Sha1Cacher& cacher, hash_pool& pool, release& result,
                    std::error_code& ec)
      : fs(fs), cacher(cacher), pool(pool), result(result), ec(ec) {}

  // Files found in the cache with their size and modification time, so not read.
  std::size_t unchanged = 0;

  // False when the entry cannot be examined or is of a type the release cannot describe.
  bool visit(path const& relative, path const& full) {
    file_status const status = fs.symlink_status(full, ec);
    if (!ec && (status.type == file_type::not_found || status.type == file_type::none)) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) {
      // Every line of the inspection follows those of loading the cache.
      cacher.waitUntilLoaded();
      LOG_ERROR << "symlink_status failed with path " << full << " error: " << ec.message();
      return false;
    }
    return visit(path(relative), full, status);
  }

  // The same with the entry's status as the walk read it: one status query per entry. The
  // relative path becomes the release's key.
  bool visit(path&& relative, path const& full, file_status const& status) {
    switch (status.type) {
      case file_type::regular:
        return queueHashing(std::move(relative), full, status);
      case file_type::symlink: {
        if (relative.empty()) return visitLinkedRoot(full);
        path target = fs.read_symlink(full, ec);
        if (ec) {
          cacher.waitUntilLoaded();
          LOG_ERROR << "read_symlink failed with path " << full << " error: " << ec.message();
          return false;
        }
        result.symlinks.insert_or_assign(std::move(relative), std::move(target));
        return true;
      }
      case file_type::directory:
        result.directories.insert(std::move(relative));
        return true;
      default:
        cacher.waitUntilLoaded();
        LOG_ERROR << full << " is something we can't handle yet\n";
        return false;
    }
  }

 private:
  // The folder itself is inspected whatever kind of entry names it: recorded as a link, it
  // would be deleted and replaced by the update, emptying the folder it points to.
  bool visitLinkedRoot(path const& full) {
    file_status const status = fs.status(full, ec);
    if (!ec && status.type == file_type::directory) {
      result.directories.insert(path());
      return true;
    }
    if (!ec) {
      bool const dangling = status.type == file_type::not_found || status.type == file_type::none;
      ec = std::make_error_code(dangling ? std::errc::no_such_file_or_directory : std::errc::not_a_directory);
    }
    cacher.waitUntilLoaded();
    LOG_ERROR << full << " is a link to no folder: " << ec.message();
    return false;
  }

  bool queueHashing(path&& relative, path const& full, file_status const& status) {
    std::uint64_t const size = status.size;
    orvane::filesystem::file_time const modified = status.last_write;
    bool const executable = status.permissions == orvane::filesystem::perms::owner_exec;
    // A file the cache vouches for is recorded at once, without a line of its own (they are
    // counted in one); only the others wait for the pool.
    if (std::optional<trovel::sha1_text> stored = cacher.storedHash(relative, modified, size)) {
      result.files.insert_or_assign(std::move(relative), file_entry{std::move(*stored), executable, size});
      ++unchanged;
      return true;
    }
    trovel::Sha1Cacher& hashes = cacher;
    // The size is the priority, so that queued files are hashed smallest first.
    pool.addWork(
        [&hashes, relative = std::move(relative), full, executable, size, modified]() -> hash_result {
          std::optional<std::string> sha1 = hashes.getHash(full, relative, modified, size);
          if (!sha1) LOG_ERROR << "couldn't get file hash for " << full;
          return {relative, file_entry{sha1.value_or(std::string()), executable, size}};
        },
        static_cast<long long>(size));
    return true;
  }

  base_filesystem const& fs;
  trovel::Sha1Cacher& cacher;
  hash_pool& pool;
  release& result;
  std::error_code& ec;
};

release inspectFolder(base_filesystem const& fs, path const& folder, trovel::Sha1Cacher& cacher, std::error_code& ec) {
  release result;
  result.valid = true;
  ec.clear();
  // One line per file: written in batches, not one flush each.
  logging::LineBatch const lines;

  std::unique_ptr<hash_pool> pool;
  try {
    pool = std::make_unique<hash_pool>("sha1_worker", 8);
  } catch (std::system_error const& error) {
    ec = error.code();
    cacher.waitUntilLoaded();
    LOG_ERROR << "Could not start the hashing threads: " << ec.message();
    result.valid = false;
    return result;
  }

  folder_inspection inspection(fs, cacher, *pool, result, ec);
  if (!inspection.visit(path::fromAbstractPath("."), folder)) {
    result.valid = false;
  } else {
    std::size_t const depth = folder.components.size();
    // The walk's statuses are read on a few threads; the entries still come in the one order.
    std::size_t const readers = static_cast<std::size_t>(std::clamp(utils::usable_processors(), 1, 8) - 1);
    for (orvane::filesystem::read_ahead_directory_iterator it(fs, folder, ec, readers); !it.at_end(); ++it) {
      if (ec) {
        cacher.waitUntilLoaded();
        LOG_ERROR << "Error while iterating:" << ec.message();
        result.valid = false;
        break;
      }
      // Built from the components below the folder only, not copied whole and then cut.
      auto const& walked = it->path.components;
      path relative(std::next(walked.begin(), static_cast<std::ptrdiff_t>(std::min(depth, walked.size()))),
                    walked.end(), std::string());
      // The walk's own path is the folder's followed by the relative one.
      if (!inspection.visit(std::move(relative), it->path, it->status)) {
        result.valid = false;
        break;
      }
    }
    if (ec) {
      cacher.waitUntilLoaded();
      LOG_ERROR << "Failed to iterate over the " << folder << " directory: " << ec.message();
      result.valid = false;
    }
  }

  // Also for a release that is not valid: every queued task is waited for.
  for (hash_result& hashed : pool->consumeResults()) result.files[std::move(hashed.first)] = std::move(hashed.second);
  pool.reset();
  if (inspection.unchanged != 0) {
    cacher.waitUntilLoaded();
    LOG_INFO << inspection.unchanged << " files of " << folder
             << " not read: size and modification time as in the hash cache";
  }
  // Only a complete walk tells which remembered files are gone.
  if (result.valid) cacher.forgetUnasked();
  return result;
}

// Adds the link `p` of `entry` and its ancestors; false (logged) when its target is empty or
// holds a control character.
bool addLink(release& result, path const& p, trovel::SourceEntry const& entry) {
  if (!entry.target || entry.target->empty()) {
    LOG_WARNING << "symlink " << p << " target is empty...";
    return false;
  }
  if (hasControlCharacter(*entry.target)) {
    LOG_WARNING << "symlink " << p << " has a control character in its target, skipping...";
    return false;
  }
  addAncestors(result, p);
  result.symlinks[p] = path::fromUnixyPath(*entry.target);
  return true;
}

// Whether every link of `result` is no directory of it as well and stays inside the installed
// folder; each one that is not is logged. A link that is also a directory would let later
// entries (or a later run) write through the link, outside the installed folder.
bool linksAreSafe(release const& result) {
  bool safe = true;
  for (auto const& [link, target] : result.symlinks) {
    if (result.directories.contains(link)) {
      LOG_WARNING << "symlink \"" << link.toUnixyPath() << "\" is also a directory of this release...";
      safe = false;
    }
    // The publisher refuses these too; a client must not trust that it ran.
    if (!linkStaysInside(result, link, target)) {
      LOG_WARNING << "symlink \"" << link.toUnixyPath() << "\" leads out of the installed folder...";
      safe = false;
    }
  }
  return safe;
}

// Builds a release from manifest entries given in ascending key order.
class manifest_builder {
 public:
  manifest_builder() { result.valid = true; }

  // Takes one entry (its addresses are moved out); a bad one is logged and skipped.
  void add(std::string const& key, trovel::SourceEntry& entry) {
    path const p = path::fromUnixyPath(key);
    if (!acceptable(key, p, entry)) {
      result.valid = false;
      return;
    }
    switch (entry.type) {
      case trovel::SourceType::Link:
        if (!addLink(result, p, entry)) result.valid = false;
        break;
      case trovel::SourceType::Directory:
        result.directories.insert(p);
        addAncestors(result, p);
        break;
      case trovel::SourceType::File:
        if (!addFile(result, key, p, entry, addresses)) result.valid = false;
        break;
      default:
        result.valid = false;
        break;
    }
    if (!result.files.contains(p) && !result.symlinks.contains(p)) otherSeen.insert(p);
  }

  release finish() && {
    if (!linksAreSafe(result)) result.valid = false;
    if (result.valid) result.directories.insert(path::fromAbstractPath("."));
    return std::move(result);
  }

 private:
  // False (logged) for a key with a control character, one outside the folder and one whose
  // path an earlier key already gave.
  bool acceptable(std::string const& key, path const& p, trovel::SourceEntry const& entry) const {
    // These warnings name the entry by its key: a manifest key shows no user folder, and the
    // sanitized path form would hide what is wrong with it.
    if (hasControlCharacter(key)) {
      // Escaped: the raw key could break the log line.
      LOG_WARNING << "an entry has a control character in its name \"" << key << "\", skipping...";
      return false;
    }
    if (leavesFolder(p) || (p.empty() && entry.type != trovel::SourceType::Directory)) {
      LOG_WARNING << "entry \"" << key << "\" does not lie inside the installed folder, skipping...";
      return false;
    }
    if (result.files.contains(p) || result.symlinks.contains(p) || otherSeen.contains(p)) {
      LOG_WARNING << "we already have this path... " << p;
      return false;
    }
    return true;
  }

  release result;
  blob_url::recent addresses;
  // Paths of earlier keys that the release records neither as a file nor as a link (directories
  // and skipped entries); the others are looked up in the release, which saves a copy of each.
  std::set<path, orvane::filesystem::fast_path_compare> otherSeen;
};

}  // namespace

namespace trovel {

source_entry::source_entry(CompressionType compression, sha1_text sha1, std::uint64_t size, std::string_view url,
                           sha1_text const& contents, blob_url::recent* recent)
    : compression(compression),
      size(size),
      blobSha1(std::move(sha1)),
      address(url, blobSha1.text(), contents.text(), recent) {}

bool operator==(source_entry const& a, source_entry const& b) {
  return a.kind == b.kind && a.compression == b.compression && a.size == b.size && a.blobSha1 == b.blobSha1 &&
         a.address == b.address;
}

release release::fromTrovelManifest(ReleaseManifest const& manifest) {
  ReleaseManifest copy = manifest;
  return fromTrovelManifest(std::move(copy));
}

release release::fromTrovelManifest(ReleaseManifest&& manifest) {
  manifest_builder builder;
  // std::map keeps the keys in ascending byte order. Each entry is dropped once it is taken, so
  // that the manifest and the release never both hold every file.
  while (!manifest.files.empty()) {
    auto node = manifest.files.extract(manifest.files.begin());
    builder.add(node.key(), node.mapped());
  }
  return std::move(builder).finish();
}

release release::fromTrovelManifestText(manifest_text&& text) {
  // A first reading checks the whole text without keeping anything, so that the entries can
  // then be taken as they are read, with the text freed behind them. Keys in ascending order
  // are taken in the order of the map the whole reading would fill.
  if (!readSortedReleaseManifestEntries(text, false, [](std::string const&, SourceEntry&) { return true; })) {
    return fromTrovelManifestContents(text.takeWhole());
  }
  manifest_builder builder;
  bool const read =
      readSortedReleaseManifestEntries(text, true, [&builder](std::string const& key, SourceEntry& entry) {
        builder.add(key, entry);
        return true;
      });
  text.clear();
  release result = std::move(builder).finish();
  // The same text read the same way a second time.
  if (!read) result = release();
  return result;
}

release release::fromTrovelManifestContents(std::string const& text) {
  return fromReadManifest(readReleaseManifest(text));
}

release release::fromTrovelManifestContents(std::string&& text) {
  std::optional<ReleaseManifest> manifest = readReleaseManifest(text);
  std::string().swap(text);
  return fromReadManifest(std::move(manifest));
}

release release::fromTrovelManifestFile(orvane::filesystem::base_filesystem const& fs,
                                        orvane::filesystem::path const& file, std::error_code& ec) {
  std::optional<std::string> const contents = readFileContents(fs, file, ec, kManifestFileLimit);
  if (!contents) return release();
  return fromTrovelManifestContents(*contents);
}

release release::fromReadManifest(std::optional<ReleaseManifest>&& manifest) {
  if (!manifest) return release();
  return fromTrovelManifest(std::move(*manifest));
}

release release::fromInspectedFolder(orvane::filesystem::base_filesystem const& fs,
                                     orvane::filesystem::path const& folder, std::error_code& ec) {
  Sha1Cacher cacher(fs);
  return inspectFolder(fs, folder, cacher, ec);
}

release release::fromInspectedFolderWithPersistentCache(orvane::filesystem::base_filesystem const& fs,
                                                        orvane::filesystem::path const& folder,
                                                        orvane::filesystem::path const& cacheFile,
                                                        std::error_code& ec) {
  Sha1Cacher cacher(fs, cacheFile);
  return inspectFolder(fs, folder, cacher, ec);
}

release release::fromInspectedFolderRenewingCache(orvane::filesystem::base_filesystem const& fs,
                                                  orvane::filesystem::path const& folder,
                                                  orvane::filesystem::path const& cacheFile, std::error_code& ec) {
  Sha1Cacher cacher(fs, cacheFile, Sha1Cacher::Start::Empty);
  return inspectFolder(fs, folder, cacher, ec);
}

}  // namespace trovel
