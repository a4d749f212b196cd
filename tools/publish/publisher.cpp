#include "tools/publish/publisher.h"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/recursive_directory_iterator.h"
#include "tools/publish/blob_store.h"
#include "tools/publish/component_rules.h"
#include "tools/publish/folder_scan.h"
#include "tools/publish/lzma_encoder.h"
#include "tools/publish/manifest_files.h"
#include "tools/publish/service_layout.h"
#include "trovel/file_contents.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"
#include "trovel/threadpool.h"

namespace publish {
namespace {

namespace fs_ = orvane::filesystem;

// Bytes asked for per read in hashFile and storeRaw: 1 << 20 is 1,048,576. A worker thus holds
// about one chunk rather than a whole file, and `progress` hears of each chunk as it passes.
constexpr std::size_t kChunk = 1 << 20;
// Hashing and compressing run on a few threads; more would only fight over the disk.
constexpr unsigned kMaximumThreads = 4;

// hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1, so
// the pool still gets a thread. A machine reporting 2 gives 2, one reporting 16 gives 4.
int workerCount() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumThreads)); }

// `what` only names the folder in messages. On false `folder` may already hold the path before it
// was resolved, so callers must not go on with it.
bool resolveFolder(fs_::base_filesystem const& fs, std::string const& text, char const* what, fs_::path& folder,
                   std::string& error) {
  if (text.empty()) {
    error = std::string("the ") + what + " folder is not given";
    return false;
  }
  folder = fs_::path::fromUnixyPath(text);
  // An empty root marks a relative path: with the current folder /srv, "out" becomes /srv/out,
  // while "/data/out" stays as given.
  if (folder.root.empty()) {
    std::error_code ec;
    fs_::path const cwd = fs.getcwd(ec);
    if (ec) {
      error = "cannot read the current folder: " + ec.message();
      return false;
    }
    folder = cwd / folder;
  }
  return true;
}

// The time is UTC, as the "Z" says. Flooring to whole seconds matters: with the clock's finer
// ticks %T would print a fraction as well.
std::string nowText() {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// What one worker task reports back.
struct TaskOutcome {
  std::string error;  // empty on success
  std::string sha1;
  std::optional<trovel::Downloadable> lzma;  // sha1 and size only
  std::size_t blobsAdded = 0;
  std::uint64_t bytesAdded = 0;
  std::size_t blobsRepaired = 0;
};

// Counts a committed blob into `outcome`.
void count(BlobStore::Outcome stored, std::uint64_t size, TaskOutcome& outcome) {
  if (stored == BlobStore::Outcome::AlreadyThere) return;
  ++outcome.blobsAdded;
  outcome.bytesAdded += size;
  if (stored == BlobStore::Outcome::Replaced) ++outcome.blobsRepaired;
}

// Reads the whole file, feeding `progress`, and checks that it still has the scanned size.
TaskOutcome hashFile(fs_::base_filesystem const& fs, ScannedFile const& file, Progress& progress) {
  TaskOutcome outcome;
  std::error_code ec;
  fs_::file_handle handle = fs.open_file(file.full, "rb", ec);
  if (!handle) {
    outcome.error = "cannot open " + file.full.toUnixyPath() + ": " + ec.message();
    return outcome;
  }
  trovel::SHA1 hasher;
  std::uint64_t total = 0;
  std::string chunk;
  // An empty chunk marks the end of the file, so the body runs at least once and an empty file
  // passes with a total of 0. Hashing that last empty chunk changes nothing.
  do {
    if (!fs.read_file(handle, chunk, kChunk, ec) || ec) {
      outcome.error = "cannot read " + file.full.toUnixyPath() + ": " + ec.message();
      return outcome;
    }
    hasher.update(chunk);
    total += chunk.size();
    progress.advance(chunk.size());
  } while (!chunk.empty());
  // The scanned size goes into the manifest beside this hash, so a file that grew or shrank since
  // the scan is refused. Changes after this point are caught by storeRaw and storeLzma, which
  // check the hash of what they read.
  if (total != file.size) {
    outcome.error = file.full.toUnixyPath() + " changed while it was read";
    return outcome;
  }
  outcome.sha1 = hasher.final();
  progress.itemDone();
  return outcome;
}

// What a store step wrote into its temporary: the blob's SHA-1 and size, and those of the file as
// it was read.
struct WrittenBlob {
  std::string sha1;
  std::uint64_t size = 0;
  std::string sourceSha1;
  std::uint64_t sourceSize = 0;
};

// Writes one blob of a file into the open temporary `out`; false with a message in `failure`.
using BlobWriter =
    std::function<bool(fs_::file_handle& out, fs_::path const& temporary, WrittenBlob& written, std::string& failure)>;

enum class Stored { Failed, Dropped, Committed };

// Writes a blob of `file` with `write` into a temporary of the store, checks that the file still
// had the hashed contents `sha1` and commits the blob under its own SHA-1, counted into
// `outcome`, unless `keep` refuses it (it is then dropped). Failed with `outcome.error` set.
Stored storeBlob(fs_::base_filesystem const& fs, BlobStore const& store, ScannedFile const& file,
                 std::string const& sha1, BlobWriter const& write, std::function<bool(WrittenBlob const&)> const& keep,
                 TaskOutcome& outcome, WrittenBlob& written) {
  std::error_code ec;
  fs_::path temporary;
  fs_::file_handle out = store.createTemporary(temporary, ec);
  if (!out) {
    outcome.error = "cannot create a file in " + store.folder().toUnixyPath() + ": " + ec.message();
    return Stored::Failed;
  }
  std::string failure;
  bool ok = write(out, temporary, written, failure);
  std::error_code closeError;
  if (!fs.close_file(out, closeError) && ok) {
    failure = "cannot write " + temporary.toUnixyPath() + ": " + closeError.message();
    ok = false;
  }
  if (ok && (written.sourceSize != file.size || written.sourceSha1 != sha1)) {
    failure = file.full.toUnixyPath() + " changed while it was published";
    ok = false;
  }
  if (!ok) {
    store.discard(temporary);
    outcome.error = failure;
    return Stored::Failed;
  }
  if (!keep(written)) {
    store.discard(temporary);
    return Stored::Dropped;
  }
  BlobStore::Outcome stored{};
  if (!store.commit(temporary, written.sha1, written.size, stored, ec)) {
    outcome.error = "cannot store the blob " + written.sha1 + ": " + ec.message();
    return Stored::Failed;
  }
  count(stored, written.size, outcome);
  return Stored::Committed;
}

// Copies the file into `out`: the raw blob is the file itself.
bool copyInto(fs_::base_filesystem const& fs, ScannedFile const& file, fs_::file_handle& out,
              fs_::path const& temporary, Progress& progress, WrittenBlob& written, std::string& failure) {
  std::error_code ec;
  fs_::file_handle in = fs.open_file(file.full, "rb", ec);
  if (!in) {
    failure = "cannot open " + file.full.toUnixyPath() + ": " + ec.message();
    return false;
  }
  trovel::SHA1 hasher;
  std::string chunk;
  for (;;) {
    if (!fs.read_file(in, chunk, kChunk, ec) || ec) {
      failure = "cannot read " + file.full.toUnixyPath() + ": " + ec.message();
      return false;
    }
    if (chunk.empty()) break;
    if (!fs.write_file(out, chunk.data(), chunk.size(), ec) || ec) {
      failure = "cannot write " + temporary.toUnixyPath() + ": " + ec.message();
      return false;
    }
    hasher.update(chunk);
    written.sourceSize += chunk.size();
    progress.advance(chunk.size());
  }
  written.sourceSha1 = hasher.final();
  written.sha1 = written.sourceSha1;
  written.size = written.sourceSize;
  return true;
}

// Copies the file into the store, checking on the way that it still has the hashed contents.
bool storeRaw(fs_::base_filesystem const& fs, BlobStore const& store, ScannedFile const& file, std::string const& sha1,
              Progress& progress, TaskOutcome& outcome) {
  WrittenBlob written;
  BlobWriter const copy = [&](fs_::file_handle& out, fs_::path const& temporary, WrittenBlob& blob,
                              std::string& failure) {
    return copyInto(fs, file, out, temporary, progress, blob, failure);
  };
  return storeBlob(
             fs, store, file, sha1, copy, [](WrittenBlob const&) { return true; }, outcome, written) ==
         Stored::Committed;
}

// Compresses the file into the store; with `keepLarger` false a result that is not smaller than
// the file is dropped and `outcome.lzma` stays empty.
bool storeLzma(fs_::base_filesystem const& fs, BlobStore const& store, ScannedFile const& file, std::string const& sha1,
               bool keepLarger, Progress& progress, TaskOutcome& outcome) {
  WrittenBlob written;
  BlobWriter const compress = [&](fs_::file_handle& out, fs_::path const&, WrittenBlob& blob, std::string& failure) {
    LzmaOutput compressed;
    bool const ok = compressFile(
        fs, file.full, file.size, out, [&progress](std::uint64_t bytes) { progress.advance(bytes); }, compressed,
        failure);
    blob = {compressed.sha1, compressed.size, compressed.sourceSha1, compressed.sourceSize};
    return ok;
  };
  auto const smallEnough = [&](WrittenBlob const& blob) { return keepLarger || blob.size < file.size; };
  Stored const result = storeBlob(fs, store, file, sha1, compress, smallEnough, outcome, written);
  if (result == Stored::Committed) {
    trovel::Downloadable lzma;
    lzma.sha1 = written.sha1;
    lzma.size = written.size;
    outcome.lzma = lzma;
  }
  return result != Stored::Failed;
}

// The release manifest of `release` as stored; absent when it is missing, damaged or unreadable.
std::optional<trovel::ReleaseManifest> storedReleaseManifest(fs_::base_filesystem const& fs, BlobStore const& store,
                                                             trovel::Release const& release) {
  if (!isSha1Text(release.manifest.sha1)) return std::nullopt;
  std::error_code ec;
  std::optional<std::string> const text = trovel::readFileContents(fs, store.pathOf(release.manifest.sha1), ec);
  if (!text || trovel::SHA1::from_string(*text) != release.manifest.sha1) return std::nullopt;
  return trovel::readReleaseManifest(*text);
}

// Every product manifest of the service folder (any channel), read as far as it reads.
std::vector<trovel::ProductManifest> productManifestsOf(fs_::base_filesystem const& fs, fs_::path const& service) {
  std::vector<trovel::ProductManifest> manifests;
  std::size_t const depth = service.components.size();
  std::error_code ec;
  for (fs_::recursive_directory_iterator it(fs, service, ec); !ec && !it.at_end(); ++it) {
    fs_::path relative = it->path;
    relative.erase_first_n(depth);
    std::string_view const name = relative.filename();
    if (relative.components.empty() || relative.components.front() == kStoreFolder || name.size() < 5 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    std::optional<trovel::ProductManifest> manifest;
    std::string ignored;
    if (loadProductManifest(fs, it->path, manifest, ignored) && manifest) manifests.push_back(std::move(*manifest));
  }
  return manifests;
}

// What the releases already published say about the files they carry, by the SHA-1 of a
// file: its LZMA blob, where one is stored (compressing is slow, and its result is the same
// each time), and whether a release that compressed others carries it raw only (it did not get
// smaller).
struct KnownBlobs {
  std::map<std::string, trovel::Downloadable> lzma;
  std::set<std::string> rawOnly;
};

KnownBlobs knownBlobs(fs_::base_filesystem const& fs, BlobStore const& store,
                      std::vector<trovel::ProductManifest> const& manifests) {
  KnownBlobs known;
  std::set<std::string> read;
  for (trovel::ProductManifest const& manifest : manifests) {
    for (auto const& [component, releases] : manifest) {
      for (trovel::Release const& release : releases) {
        if (!read.insert(release.manifest.sha1).second) continue;
        std::optional<trovel::ReleaseManifest> const files = storedReleaseManifest(fs, store, release);
        if (!files) continue;
        // A release without any LZMA blob was likely published without compressing at all: its
        // files say nothing about whether they compress.
        bool const compressed = std::any_of(files->files.begin(), files->files.end(),
                                            [](auto const& entry) { return entry.second.downloads.count("lzma") > 0; });
        for (auto const& [key, entry] : files->files) {
          auto const raw = entry.downloads.find("raw");
          auto const lzma = entry.downloads.find("lzma");
          if (raw == entry.downloads.end()) continue;
          if (lzma == entry.downloads.end()) {
            if (compressed) known.rawOnly.insert(raw->second.sha1);
          } else if (isSha1Text(lzma->second.sha1) && store.has(lzma->second.sha1, lzma->second.size)) {
            known.lzma.emplace(raw->second.sha1, lzma->second);
          }
        }
      }
    }
  }
  return known;
}

// Runs `task` for every index on the worker pool, biggest first, and returns the outcomes in
// index order.
template <class Task>
std::vector<TaskOutcome> runOnPool(std::vector<std::uint64_t> const& sizes, Task task) {
  threadpool::Worker<TaskOutcome> pool("publish", workerCount());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The priority is the negated size, so 300 bytes becomes -300 and goes ahead of 20 bytes at
    // -20. Starting big files early keeps one of them from running alone at the end. The closure
    // refers to `task`, which as a parameter outlives the local pool.
    pool.addWork([&task, i] { return task(i); }, -static_cast<long long>(sizes[i]));
  }
  return pool.consumeResults();
}

// An empty result means that no task failed, which is how publishRelease tests a step. Otherwise
// it holds the first five messages in index order: with 7 failures, five lines and then "(and 2
// more)".
std::string firstErrors(std::vector<TaskOutcome> const& outcomes) {
  std::string text;
  std::size_t count = 0;
  for (TaskOutcome const& outcome : outcomes) {
    if (outcome.error.empty()) continue;
    if (count++ < 5) text += (text.empty() ? "" : "\n") + outcome.error;
  }
  if (count > 5) text += "\n(and " + std::to_string(count - 5) + " more)";
  return text;
}

}  // namespace

// publishRelease and rolloutRelease both find the manifest through this function, so the same
// address and channel lead them to the same file.
std::optional<std::string> productManifestPath(std::string const& manifestUrl, std::string const& channel) {
  std::optional<fs_::path> const path = servicePathOfUrl(productManifestUrl(manifestUrl, channel));
  if (!path) return std::nullopt;
  return path->toUnixyPath();
}

namespace {

// One piece of storing work per distinct content: identical files share their blobs.
struct ContentWork {
  std::size_t file;  // the first file with that content
  bool rawStored;    // a raw blob of its name and size is stored: check its bytes, rewrite it if damaged
  enum class Lzma { None, Reuse, Compress } lzma;
};

ContentWork::Lzma lzmaWork(LzmaMode mode, KnownBlobs const& known, std::string const& sha1, bool rawStored) {
  if (mode == LzmaMode::Never) return ContentWork::Lzma::None;
  if (known.lzma.count(sha1)) return ContentWork::Lzma::Reuse;
  // Published raw only before (it did not get smaller): compressing it again gives the same.
  if (mode == LzmaMode::Auto && rawStored && known.rawOnly.count(sha1)) return ContentWork::Lzma::None;
  return ContentWork::Lzma::Compress;
}

// Stores the blobs of every content of `contents` (hashed as `hashes`). The result holds one
// outcome per content, and `workOfContent` says which one belongs to a SHA-1.
std::vector<TaskOutcome> storeContents(fs_::base_filesystem const& fs, BlobStore const& store,
                                       FolderContents const& contents, std::vector<TaskOutcome> const& hashes,
                                       LzmaMode mode, KnownBlobs const& known, Progress& progress,
                                       std::map<std::string, std::size_t>& workOfContent) {
  std::vector<ContentWork> work;
  std::vector<std::uint64_t> sizes;
  std::uint64_t workBytes = 0;
  for (std::size_t i = 0; i < contents.files.size(); ++i) {
    std::string const& sha1 = hashes[i].sha1;
    if (!workOfContent.emplace(sha1, work.size()).second) continue;
    ScannedFile const& file = contents.files[i];
    bool const rawStored = store.has(sha1, file.size);
    ContentWork const item{i, rawStored, lzmaWork(mode, known, sha1, rawStored)};
    workBytes += file.size + (item.lzma == ContentWork::Lzma::Compress ? file.size : 0);
    work.push_back(item);
    sizes.push_back(file.size);
  }

  bool const compresses = std::any_of(work.begin(), work.end(),
                                      [](ContentWork const& item) { return item.lzma == ContentWork::Lzma::Compress; });
  progress.begin(compresses ? "storing and compressing" : "storing", work.size(), workBytes);
  std::vector<TaskOutcome> stored = runOnPool(sizes, [&](std::size_t i) {
    ContentWork const& item = work[i];
    ScannedFile const& file = contents.files[item.file];
    std::string const& sha1 = hashes[item.file].sha1;
    TaskOutcome outcome;
    outcome.sha1 = sha1;
    if (item.rawStored && store.check(sha1, file.size) == BlobStore::State::Intact) {
      progress.advance(file.size);
    } else if (!storeRaw(fs, store, file, sha1, progress, outcome)) {
      return outcome;
    }
    bool compress = item.lzma == ContentWork::Lzma::Compress;
    if (item.lzma == ContentWork::Lzma::Reuse) {
      trovel::Downloadable const& lzma = known.lzma.at(sha1);
      compress = store.check(lzma.sha1, lzma.size) != BlobStore::State::Intact;
      if (!compress) outcome.lzma = lzma;
    }
    // A damaged LZMA blob that was kept before is made again and kept, whatever its size.
    bool const keepLarger = mode == LzmaMode::Always || item.lzma == ContentWork::Lzma::Reuse;
    if (compress && !storeLzma(fs, store, file, sha1, keepLarger, progress, outcome)) return outcome;
    progress.itemDone();
    return outcome;
  });
  progress.end();
  return stored;
}

trovel::Downloadable download(std::string const& baseUrl, std::string const& sha1, std::uint64_t size) {
  trovel::Downloadable blob;
  blob.sha1 = sha1;
  blob.size = size;
  blob.url = blobUrl(baseUrl, sha1);
  return blob;
}

// `hashes` runs parallel to `contents.files`, while `stored` has one outcome per distinct content
// and is reached through `workOfContent`. The arguments must come from the same storeContents
// call, or at() throws or the index picks another content.
trovel::ReleaseManifest releaseManifestOf(FolderContents const& contents, std::vector<TaskOutcome> const& hashes,
                                          std::vector<TaskOutcome> const& stored,
                                          std::map<std::string, std::size_t> const& workOfContent,
                                          std::string const& baseUrl, ReleaseSummary& summary) {
  trovel::ReleaseManifest manifest;
  for (std::size_t i = 0; i < contents.files.size(); ++i) {
    ScannedFile const& file = contents.files[i];
    std::string const& sha1 = hashes[i].sha1;
    TaskOutcome const& blobs = stored[workOfContent.at(sha1)];
    trovel::SourceEntry entry;
    entry.type = trovel::SourceType::File;
    entry.executable = file.executable;
    entry.downloads["raw"] = download(baseUrl, sha1, file.size);
    if (blobs.lzma) {
      entry.downloads["lzma"] = download(baseUrl, blobs.lzma->sha1, blobs.lzma->size);
      // Counted per file, not per blob: two identical files sharing one LZMA blob add 2.
      ++summary.lzmaFiles;
    }
    manifest.files[file.key] = entry;
  }
  // Directories and links carry no downloads. All three kinds share one map, so a key that came
  // twice would overwrite the earlier entry.
  for (std::string const& key : contents.directories) {
    trovel::SourceEntry entry;
    entry.type = trovel::SourceType::Directory;
    manifest.files[key] = entry;
  }
  for (auto const& [key, target] : contents.links) {
    trovel::SourceEntry entry;
    entry.type = trovel::SourceType::Link;
    entry.target = target;
    manifest.files[key] = entry;
  }
  summary.files = contents.files.size();
  summary.directories = contents.directories.size();
  summary.links = contents.links.size();
  return manifest;
}

// Runs before any folder is touched. The base address is checked because it is written into every
// download address of the release. Both ends of the percentage are allowed: 0 and 100 pass, -1 and
// 101 do not.
bool checkReleaseOptions(ReleaseOptions const& options, std::string& error) {
  if (options.component.empty() || options.version.empty()) {
    error = "the component and the version must not be empty";
    return false;
  }
  if (!isHttpUrl(options.baseUrl)) {
    error = "the base address must start with http:// or https:// and a host: " + options.baseUrl;
    return false;
  }
  if (options.progress < 0 || options.progress > 100) {
    error = "the progress is a percentage from 0 to 100";
    return false;
  }
  return true;
}

// Whether `published` lists exactly the entries of `contents` with these raw blobs at these
// addresses; the LZMA blobs are left out, since they follow from the raw ones.
bool sameFiles(trovel::ReleaseManifest const& published, FolderContents const& contents,
               std::vector<TaskOutcome> const& hashes, std::string const& baseUrl) {
  if (published.files.size() != contents.files.size() + contents.directories.size() + contents.links.size())
    return false;
  for (std::size_t i = 0; i < contents.files.size(); ++i) {
    auto const entry = published.files.find(contents.files[i].key);
    if (entry == published.files.end() || entry->second.type != trovel::SourceType::File ||
        entry->second.executable != contents.files[i].executable)
      return false;
    auto const raw = entry->second.downloads.find("raw");
    if (raw == entry->second.downloads.end() ||
        raw->second != download(baseUrl, hashes[i].sha1, contents.files[i].size))
      return false;
  }
  for (std::string const& key : contents.directories) {
    auto const entry = published.files.find(key);
    if (entry == published.files.end() || entry->second.type != trovel::SourceType::Directory) return false;
  }
  for (auto const& [key, target] : contents.links) {
    auto const entry = published.files.find(key);
    if (entry == published.files.end() || entry->second.type != trovel::SourceType::Link ||
        entry->second.target != target)
      return false;
  }
  return true;
}

std::string conflictMessage(ReleaseOptions const& options, trovel::Release const& release) {
  return options.component + " " + options.version + " is already published with other contents (release manifest " +
         release.manifest.sha1 + "); publish them under a new version";
}

// Warnings about names that are allowed but likely mistakes.
void warnAboutNames(fs_::base_filesystem const& fs, fs_::path const& service, ReleaseOptions const& options,
                    std::string const& manifestKey, std::vector<std::string>& warnings) {
  if (!isKnownComponent(options.component))
    warnings.push_back("\"" + options.component +
                       "\" is not a component the bootstrap installs (launcher-core-v2, launcher-bootstrap)");
  std::string const channel = options.channel.empty() ? kDefaultChannel : options.channel;
  for (std::string const& spelling : otherCaseSpellings(channel)) {
    std::optional<std::string> const other = productManifestPath(options.manifestUrl, spelling);
    std::error_code ec;
    if (!other || *other == manifestKey || !fs.exists(service / *other, ec)) continue;
    warnings.push_back("the channel \"" + channel + "\" differs only in case from the channel \"" + spelling +
                       "\" published here; players must name a channel exactly");
  }
}

// The service and release folders of `options`, resolved; false with `error` set when either is
// not a folder or the service lies inside the release.
bool resolvePlaces(fs_::base_filesystem const& fs, ReleaseOptions const& options, fs_::path& service, fs_::path& from,
                   std::string& error) {
  if (!resolveFolder(fs, options.service, "service", service, error) ||
      !resolveFolder(fs, options.from, "release", from, error))
    return false;
  std::error_code ec;
  // Each publish would otherwise put a copy of the store into the next release.
  if (fs.is_in_subtree(from, service, ec)) {
    error = "the service folder " + service.toUnixyPath() + " lies inside the release folder " + from.toUnixyPath();
    return false;
  }
  return true;
}

// Scans the release folder into `contents`; false with `error` set when it cannot be published,
// or when the component could not be started from it and `options.force` is not given (with it,
// that is a warning).
bool scanRelease(fs_::base_filesystem const& fs, ReleaseOptions const& options, fs_::path const& from,
                 fs_::path const& manifestFile, FolderContents& contents, std::vector<std::string>& warnings,
                 std::string& error) {
  std::vector<std::string> problems;
  if (!scanFolder(fs, from, contents, problems)) {
    error = "cannot publish " + from.toUnixyPath() + ":";
    for (std::string const& problem : problems) error += "\n  " + problem;
    return false;
  }
  std::vector<std::string> const missing =
      missingEntries(options.component, std::string(manifestFile.filename()), contents);
  if (missing.empty()) return true;
  std::string text = "a " + options.component + " release that players cannot start from:";
  for (std::string const& entry : missing) text += "\n  " + entry;
  if (!options.force) {
    error = "not publishing " + text + "\n(--force publishes it anyway)";
    return false;
  }
  warnings.push_back("publishing " + text);
  return true;
}

// The SHA-1 of every file of `contents`, in order; false with `error` set when one cannot be read.
bool hashContents(fs_::base_filesystem const& fs, FolderContents const& contents, Progress& progress,
                  std::vector<TaskOutcome>& hashes, std::string& error) {
  std::vector<std::uint64_t> sizes;
  for (ScannedFile const& file : contents.files) sizes.push_back(file.size);
  progress.begin("hashing", contents.files.size(), contents.totalBytes);
  hashes = runOnPool(sizes, [&](std::size_t i) { return hashFile(fs, contents.files[i], progress); });
  progress.end();
  error = firstErrors(hashes);
  return error.empty();
}

// False with `error` set when a release of the version in `releases` lists other files than
// `contents`. A release manifest that no longer reads is rebuilt later and compared by its SHA-1.
bool agreesWithPublished(fs_::base_filesystem const& fs, BlobStore const& store, ReleaseOptions const& options,
                         FolderContents const& contents, std::vector<TaskOutcome> const& hashes,
                         std::vector<trovel::Release> const& releases, std::string& error) {
  for (trovel::Release const& release : releases) {
    if (release.version.name != options.version) continue;
    std::optional<trovel::ReleaseManifest> const published = storedReleaseManifest(fs, store, release);
    if (published && !sameFiles(*published, contents, hashes, options.baseUrl)) {
      error = conflictMessage(options, release);
      return false;
    }
  }
  return true;
}

// Adds the blob counts of `outcome` to the summary's.
void addCounts(TaskOutcome const& outcome, ReleaseSummary& summary) {
  summary.blobsAdded += outcome.blobsAdded;
  summary.bytesAdded += outcome.bytesAdded;
  summary.blobsRepaired += outcome.blobsRepaired;
}

// Stores the blobs of `contents` and the release manifest listing them, whose text goes to
// `text`; false with `error` set on the first failure, or when a release of the version in
// `releases` has another manifest.
bool storeRelease(fs_::base_filesystem const& fs, BlobStore const& store, ReleaseOptions const& options,
                  fs_::path const& service, fs_::path const& from, FolderContents const& contents,
                  std::vector<TaskOutcome> const& hashes, std::vector<trovel::Release> const& releases,
                  Progress& progress, ReleaseSummary& summary, std::string& text, std::string& error) {
  KnownBlobs const known =
      options.lzma == LzmaMode::Never ? KnownBlobs{} : knownBlobs(fs, store, productManifestsOf(fs, service));
  std::map<std::string, std::size_t> workOfContent;
  std::vector<TaskOutcome> const stored =
      storeContents(fs, store, contents, hashes, options.lzma, known, progress, workOfContent);
  if (std::string const failures = firstErrors(stored); !failures.empty()) {
    error = failures;
    return false;
  }
  for (TaskOutcome const& outcome : stored) addCounts(outcome, summary);

  trovel::ReleaseManifest const manifest =
      releaseManifestOf(contents, hashes, stored, workOfContent, options.baseUrl, summary);
  text = releaseManifestText(manifest);
  // A name the JSON text cannot carry would install as another name.
  if (std::optional<trovel::ReleaseManifest> const readBack = trovel::readReleaseManifest(text);
      !readBack || *readBack != manifest) {
    error = "the release manifest does not read back as written; are all names in " + from.toUnixyPath() + " UTF-8?";
    return false;
  }
  std::string const sha1 = trovel::SHA1::from_string(text);
  for (trovel::Release const& release : releases) {
    if (release.version.name == options.version && release.manifest.sha1 != sha1) {
      error = conflictMessage(options, release);
      return false;
    }
  }
  BlobStore::Outcome storedManifest{};
  std::error_code ec;
  if (!store.putBytes(text, summary.releaseManifestSha1, storedManifest, ec)) {
    error = "cannot store the release manifest: " + ec.message();
    return false;
  }
  TaskOutcome manifestBlob;
  count(storedManifest, text.size(), manifestBlob);
  addCounts(manifestBlob, summary);
  summary.releaseManifestUrl = blobUrl(options.baseUrl, summary.releaseManifestSha1);
  return true;
}

}  // namespace

bool publishRelease(fs_::base_filesystem const& fs, ReleaseOptions const& options, Progress& progress,
                    ReleaseSummary& summary, std::string& error) {
  summary = {};
  if (!checkReleaseOptions(options, error)) return false;
  std::optional<std::string> const manifestKey = productManifestPath(options.manifestUrl, options.channel);
  if (!manifestKey) {
    error =
        "the product-manifest address has no usable path: " + productManifestUrl(options.manifestUrl, options.channel);
    return false;
  }
  summary.productManifest = *manifestKey;
  fs_::path service;
  fs_::path from;
  if (!resolvePlaces(fs, options, service, from, error)) return false;
  fs_::path const manifestFile = service / *manifestKey;

  // The product manifest and the signing key are read first: either failing stops everything.
  std::optional<trovel::ProductManifest> existing;
  if (!loadProductManifest(fs, manifestFile, existing, error)) return false;
  std::optional<ManifestSigner> signer;
  if (!prepareSigner(fs, options.signingKey, manifestFile, productManifestUrl(options.manifestUrl, options.channel),
                     signer, error))
    return false;
  trovel::ProductManifest product = existing.value_or(trovel::ProductManifest{});
  warnAboutNames(fs, service, options, *manifestKey, summary.warnings);

  FolderContents contents;
  if (!scanRelease(fs, options, from, manifestFile, contents, summary.warnings, error)) return false;
  BlobStore const store(fs, service);
  std::vector<TaskOutcome> hashes;
  if (!hashContents(fs, contents, progress, hashes, error)) return false;
  std::vector<trovel::Release>& releases = product[options.component];
  if (!agreesWithPublished(fs, store, options, contents, hashes, releases, error)) return false;
  std::string text;
  if (!storeRelease(fs, store, options, service, from, contents, hashes, releases, progress, summary, text, error))
    return false;

  for (trovel::Release const& release : releases) {
    if (release.version.name != options.version) continue;
    summary.alreadyPublished = true;
    return true;
  }
  trovel::Release release;
  release.availability.group = options.group;
  release.availability.progress = options.progress;
  release.manifest = download(options.baseUrl, summary.releaseManifestSha1, text.size());
  release.version.name = options.version;
  release.version.released = nowText();
  releases.insert(releases.begin(), release);
  return saveProductManifest(fs, manifestFile, product, signer ? &*signer : nullptr, error);
}

bool rolloutRelease(fs_::base_filesystem const& fs, RolloutOptions const& options, RolloutSummary& summary,
                    std::string& error) {
  summary = {};
  if (options.progress < 0 || options.progress > 100) {
    error = "the progress is a percentage from 0 to 100";
    return false;
  }
  std::optional<std::string> const manifestKey = productManifestPath(options.manifestUrl, options.channel);
  if (!manifestKey) {
    error =
        "the product-manifest address has no usable path: " + productManifestUrl(options.manifestUrl, options.channel);
    return false;
  }
  fs_::path service;
  if (!resolveFolder(fs, options.service, "service", service, error)) return false;
  fs_::path const manifestFile = service / *manifestKey;

  std::optional<trovel::ProductManifest> product;
  if (!loadProductManifest(fs, manifestFile, product, error)) return false;
  if (!product) {
    error = "there is no product manifest at " + manifestFile.toUnixyPath();
    return false;
  }
  std::optional<ManifestSigner> signer;
  if (!prepareSigner(fs, options.signingKey, manifestFile, productManifestUrl(options.manifestUrl, options.channel),
                     signer, error))
    return false;
  auto const component = product->find(options.component);
  if (component == product->end()) {
    error = manifestFile.toUnixyPath() + " has no component " + options.component;
    return false;
  }
  bool found = false;
  std::vector<trovel::Release>& releases = component->second;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    trovel::Release& release = releases[i];
    if (release.version.name != options.version) continue;
    found = true;
    release.availability.progress = options.progress;
    if (options.group) release.availability.group = *options.group;
    summary.group = release.availability.group;
    summary.newest = i == 0;
    summary.stableTakes =
        trovel::selectSuitableRelease(releases, trovel::SelectionStrategy::StableVersions, 0) == &release;
  }
  if (!found) {
    error = options.component + " has no release " + options.version + " in " + manifestFile.toUnixyPath();
    return false;
  }
  return saveProductManifest(fs, manifestFile, *product, signer ? &*signer : nullptr, error);
}

}  // namespace publish
