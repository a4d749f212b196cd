#include "application/tasks/trovel_update.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "application/tasks/beside_folder.h"
#include "application/tasks/file_installs.h"
#include "application/tasks/staged_checks.h"
#include "application/tasks/staged_download.h"
#include "filesystem/private_directory.h"
#include "logging/log.h"
#include "net/net_request.h"
#include "sentry/sentry_log.h"
#include "trovel/lzma_decoder.h"
#include "trovel/packed_solution.h"
#include "trovel/sha1.h"
#include "trovel/threadpool.h"
#include "trovel/update_solution.h"
#include "utils/free_memory.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/trovel_update";
}  // namespace

using orvane::filesystem::base_filesystem;
using orvane::filesystem::path;
using orvane::net::NetQueue;
using orvane::net::NetRequest;
using orvane::net::NetResult;

namespace {

// Downloads queued ahead of the one waited for: enough to keep every transfer slot of the queue
// busy while an early, large download is still running.
constexpr std::size_t kDownloadWindow = 256;
constexpr std::size_t kCopyChunk = 65536;

std::error_code noData() { return std::error_code(ENODATA, std::generic_category()); }
std::error_code otherContents() { return std::error_code(EBADMSG, std::generic_category()); }

// Where a file is written before it is renamed into place: its name with this suffix.
constexpr std::string_view kTemporarySuffix = ".tmp";
path temporarySibling(path const& file) {
  return path::fromAbstractPath(file.toAbstractPath() + std::string(kTemporarySuffix));
}

// The length and SHA-1 of what passed through.
struct Tally {
  trovel::SHA1 hasher;
  std::uint64_t size = 0;

  void add(std::string_view bytes) {
    hasher.update(bytes.data(), bytes.size());
    size += bytes.size();
  }
  [[nodiscard]] bool matches(ExpectedContents const& expected) {
    return size == expected.size && hasher.final() == expected.sha1;
  }
};

// Empty callbacks do nothing (progress, status) or never abort.
void fillIn(UpdateProgressCallback& progress, UpdateStatusCallback& status, UpdateAbortCallback& abort) {
  // Calling an empty std::function throws std::bad_function_call, so each function here that takes
  // the three callbacks runs this first and then calls them unchecked.
  if (!progress) progress = [](double) {};
  if (!status) status = [](std::string const&) {};
  if (!abort) abort = [] { return false; };
}

// Queues the request and waits until the queue is done with it.
void perform(NetQueue& queue, std::shared_ptr<NetRequest> const& request) {
  // get_future works once per request, so one request object cannot go through here twice. The
  // wait only tells that the queue is done; whether it worked is read from request->result.
  std::future<void> done = request->done.get_future();
  queue.queue_action(request);
  done.wait();
}

// The running sums of the downloads' progress. Shared with the handlers, which may still
// report after the update stopped early (queued requests are not withdrawn): once detached, no
// report reaches the caller's callback any more. Each download counts with its size from the
// manifest (bounded when the release is read), never with what the server announces, so the
// sums cannot overflow.
class DownloadProgress {
 public:
  DownloadProgress(UpdateProgressCallback report, UpdateTransferCallback transfer)
      : report(std::move(report)), transfer(std::move(transfer)) {}

  // A download with its expected size from the manifest.
  void add(std::uint64_t size) {
    std::lock_guard lock(mutex);
    downloads.push_back({0, size});
    totalSum += size;
  }

  void update(int index, std::int64_t done, std::int64_t) {
    std::lock_guard lock(mutex);
    if (detached || index < 0 || static_cast<std::size_t>(index) >= downloads.size()) return;
    Entry& entry = downloads[static_cast<std::size_t>(index)];
    std::uint64_t const now = done <= 0 ? 0 : std::min(static_cast<std::uint64_t>(done), entry.expected);
    doneSum = doneSum - entry.done + now;
    entry.done = now;
    if (totalSum >= 1) report(5.0 + 80.0 * (static_cast<double>(doneSum) / static_cast<double>(totalSum)));
    if (transfer) transfer(doneSum, totalSum);
  }

  // Waits for a report in progress; none follows.
  void detach() {
    std::lock_guard lock(mutex);
    detached = true;
  }

 private:
  struct Entry {
    std::uint64_t done;
    std::uint64_t expected;
  };

  std::mutex mutex;
  UpdateProgressCallback report;
  UpdateTransferCallback transfer;
  std::vector<Entry> downloads;
  std::uint64_t doneSum = 0;
  std::uint64_t totalSum = 0;
  bool detached = false;
};

// Detaches the progress state whichever way the update ends.
struct DetachOnExit {
  // The handlers hold their own shared_ptr to the same state, so a request that outlives the
  // update still finds a live object and gets no further than the detached check.
  std::shared_ptr<DownloadProgress> progress;
  ~DetachOnExit() { progress->detach(); }
};

// Makes what the operations changed durable before the update reports success, so that a version
// file written afterwards never claims files that a crash could still take away: every folder
// whose entries changed, and every file whose bits changed, is flushed (the installed files are
// flushed by their installs). The flushes wait until the operations are done and then run side
// by side, so that the file system commits them together instead of one by one. Each path is
// kept as one short text until then.
class Flusher {
 public:
  explicit Flusher(base_filesystem const& fs) : fs(fs) {}

  void file(path const& p) { files.add(keyOf(p)); }
  void folderOf(path const& p) { folders.insert(keyOf(p.parent_path())); }

  // Flushes everything recorded, in path order: nothing when all succeeded, else the first
  // failure in that order.
  std::optional<std::pair<path, std::error_code>> finish() {
    std::vector<std::string_view> keys = files.views();
    keys.insert(keys.end(), folders.begin(), folders.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::vector<std::error_code> outcomes(keys.size());
    std::atomic<std::size_t> next{0};
    auto flushAll = [&] {
      for (std::size_t i = next++; i < keys.size(); i = next++) {
        std::error_code ec;
        // A folder removed by a later operation has nothing left to flush.
        if (fs.sync(pathOf(keys[i]), ec) || ec == std::errc::no_such_file_or_directory) ec.clear();
        outcomes[i] = ec;
      }
    };
    try {
      threadpool::Worker<bool> pool("sync", kThreads);
      for (int i = 0; i < kThreads; ++i) {
        pool.addWork(
            [&flushAll] {
              flushAll();
              return true;
            },
            0);
      }
      (void)pool.consumeResults();
    } catch (std::system_error const&) {
      // No threads to be had: whatever is left, one after the other.
      flushAll();
    }

    std::optional<std::pair<path, std::error_code>> failure;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (outcomes[i]) {
        failure.emplace(pathOf(keys[i]), outcomes[i]);
        break;
      }
    }
    folders.clear();
    files.clear();
    return failure;
  }

 private:
  static constexpr int kThreads = 8;

  // The root and the components, each followed by a NUL, which no name holds: byte order of
  // these texts is the order of the paths.
  static std::string keyOf(path const& p) {
    std::string key = p.root;
    key.push_back('\0');
    for (std::string_view const component : p.components) {
      key += component;
      key.push_back('\0');
    }
    return key;
  }
  static path pathOf(std::string_view key) {
    std::size_t end = key.find('\0');
    path p({}, std::string(key.substr(0, end)));
    for (std::size_t start = end + 1; start < key.size(); start = end + 1) {
      end = key.find('\0', start);
      p.components.emplace_back(key.substr(start, end - start));
    }
    return p;
  }

  // Texts one after the other in one buffer.
  class text_list {
   public:
    void add(std::string const& text) {
      spans.emplace_back(bytes.size(), text.size());
      bytes += text;
    }
    // Valid until the next add.
    [[nodiscard]] std::vector<std::string_view> views() const {
      std::vector<std::string_view> out;
      out.reserve(spans.size());
      for (auto const& [start, length] : spans) out.push_back(std::string_view(bytes).substr(start, length));
      return out;
    }
    void clear() {
      std::string().swap(bytes);
      std::vector<std::pair<std::size_t, std::size_t>>().swap(spans);
    }

   private:
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };

  base_filesystem const& fs;
  text_list files;
  // Few, and each recorded by many operations.
  std::set<std::string, std::less<>> folders;
};

bool isFileWrite(trovel::update_operation const& operation) {
  return operation.type == trovel::operation_type::CopyFile || operation.type == trovel::operation_type::Decompress;
}

// Runs one operation that is no file write (those are FileInstalls'); false for a kind that has
// no action here (ec is then clear).
bool execute(base_filesystem const& fs, trovel::update_operation const& operation, path const& target, Flusher& flusher,
             std::error_code& ec) {
  using trovel::operation_type;
  bool const executable = trovel::isExecutable(operation.permissions);
  path const destination = target / operation.destination;
  switch (operation.type) {
    case operation_type::CopyFile:
    case operation_type::Decompress:
      return false;
    case operation_type::DeleteFile:
      LOG_INFO << "DeleteFile(" << destination << ")";
      fs.remove(destination, ec);
      flusher.folderOf(destination);
      return true;
    case operation_type::Mklink: {
      path const link = target / operation.source;
      LOG_INFO << "Mklink(" << link << ", " << operation.destination << ")";
      fs.symlink(link, operation.destination, ec);
      flusher.folderOf(link);
      return true;
    }
    case operation_type::Mkdir:
      LOG_INFO << "Mkdir(" << destination << ")";
      fs.mkdir(destination, ec);
      flusher.folderOf(destination);
      return true;
    case operation_type::Rmdir:
      LOG_INFO << "Rmdir(" << destination << ")";
      fs.rmdir(destination, ec);
      flusher.folderOf(destination);
      return true;
    case operation_type::SetPermissions:
      LOG_INFO << "SetPermissions(" << destination << ", " << (executable ? "executable" : "not executable") << ")";
      // The file may still be a hard link to the installed one, whose bits must not change: it
      // is replaced by a copy with the new bits.
      if (fs.copy_file(destination, destination, executable, ec)) flusher.file(destination);
      flusher.folderOf(destination);
      return true;
  }
  return false;
}

// Whether `into` already gives `p` a kind of its own: as a file, a link or (unless `p` is to be a
// directory itself) a directory, or by making one of its ancestors a file or a link. A path is
// one kind only, or a later write would go through a link the first manifest put there.
bool alreadyClaimed(trovel::release const& into, path const& p, bool asDirectory) {
  if (into.files.contains(p) || into.symlinks.contains(p)) return true;
  if (!asDirectory && into.directories.contains(p)) return true;
  for (path ancestor = p.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
    if (into.files.contains(ancestor) || into.symlinks.contains(ancestor)) return true;
  }
  return false;
}

// The first entry the operations would create under a name or a path longer than the target's
// file system takes (a written file counting with its ".tmp" sibling), so that such a release
// fails before anything is deleted. Nothing when all fit, or when the limits cannot be read (ec).
std::optional<path> firstNameTooLong(base_filesystem const& fs, path const& target,
                                     trovel::packed_solution const& solution, std::error_code& ec) {
  std::uint64_t nameMax = 0;
  std::uint64_t pathMax = 0;
  if (!fs.name_limits(target, nameMax, pathMax, ec)) return std::nullopt;
  std::size_t const suffix = kTemporarySuffix.size();
  auto const fits = [&](path const& relative, std::size_t extra) {
    std::size_t const last = relative.components.size() - 1;
    for (auto it = relative.components.begin(); it != relative.components.end(); ++it) {
      std::size_t const length = (*it).size() + (it.index() == last ? extra : 0);
      if (length > nameMax) return false;
    }
    // The limit counts the terminating NUL.
    return (target / relative).toUnixyPath().size() + extra < pathMax;
  };
  trovel::packed_solution::operation_reader operations(solution);
  for (trovel::update_operation operation; operations.next(operation);) {
    using trovel::operation_type;
    switch (operation.type) {
      case operation_type::CopyFile:
      case operation_type::Decompress:
        if (!fits(operation.destination, suffix)) return operation.destination;
        break;
      case operation_type::Mkdir:
        if (!fits(operation.destination, 0)) return operation.destination;
        break;
      case operation_type::Mklink:
        if (!fits(operation.source, 0) || operation.destination.toUnixyPath().size() >= pathMax)
          return operation.source;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// Moves the entries of `from` over to `to`, a map of `into`, except those `into` already gives
// a kind of their own (each a logged warning).
template <class Map>
void moveUnclaimed(trovel::release& into, Map& to, Map& from) {
  while (!from.empty()) {
    auto node = from.extract(from.begin());
    if (alreadyClaimed(into, node.key(), false) || to.contains(node.key())) {
      CRUMB(Warning, Update) << "Manifest merge contains duplicate entry for folder: " << node.key();
    } else {
      to.insert(std::move(node));
    }
  }
}

// Fetches the release manifest of `entry` into `body`, which its handler writes until the request
// is done (it is on return); the progress goes from 0 to `share` percent. The finished request:
// NetResult::Success when the whole manifest arrived with its SHA-1.
std::shared_ptr<NetRequest> fetchManifest(NetQueue& queue, UpdateEntry const& entry, double share,
                                          UpdateProgressCallback const& progress, trovel::manifest_text& body) {
  auto request = std::make_shared<NetRequest>(entry.manifestUrl);
  request->setHandler(std::make_shared<CheckedManifestHandler>(
      entry.manifestSha1, body,
      [progress, share](int, std::int64_t done, std::int64_t total) {
        progress(total <= 0 ? 0.0 : share * static_cast<double>(std::min(done, total)) / static_cast<double>(total));
      },
      manifestSizeLimit(entry.manifestSize)));
  request->timeoutMs = manifestTimeLimitMs(entry.manifestSize);
  perform(queue, request);
  return request;
}

}  // namespace

void mergeManifests(trovel::release& into, trovel::release const& from) {
  trovel::release copy = from;
  mergeManifests(into, std::move(copy));
}

void mergeManifests(trovel::release& into, trovel::release&& from) {
  if (!from.valid) {
    CRUMB(Warning, Update) << "Ignoring invalid manifest";
    return;
  }
  // Entries are moved over one by one, so that the two releases never both hold every entry.
  while (!from.sources.empty()) {
    auto node = from.sources.extract(from.sources.begin());
    std::string const sha1 = node.key();
    if (!into.sources.insert(std::move(node)).inserted) {
      CRUMB(Warning, Update) << "Manifest merge contains duplicate entry for source: " << sha1;
    }
  }
  while (!from.directories.empty()) {
    auto node = from.directories.extract(from.directories.begin());
    path const& directory = node.value();
    if (directory.empty()) {
      into.directories.insert(std::move(node));
    } else if (alreadyClaimed(into, directory, true) || into.directories.contains(directory)) {
      CRUMB(Warning, Update) << "Manifest merge contains duplicate entry for folder: " << directory;
    } else {
      into.directories.insert(std::move(node));
    }
  }
  moveUnclaimed(into, into.files, from.files);
  moveUnclaimed(into, into.symlinks, from.symlinks);
  into.valid = true;
}

trovel::release getAllManifests(NetQueue& queue, std::vector<UpdateEntry> const& entries,
                                UpdateProgressCallback progress, UpdateStatusCallback status,
                                UpdateAbortCallback abort) {
  fillIn(progress, status, abort);
  trovel::release result;
  result.valid = false;
  for (UpdateEntry const& entry : entries) {
    if (abort()) {
      LOG_WARNING << "User request to abort during manifest retrieval";
      result.valid = false;
      break;
    }
    CRUMB(Info, Update) << "Downloading " << entry.manifestUrl;
    status("Downloading manifest...");
    trovel::manifest_text body;
    std::shared_ptr<NetRequest> const request = fetchManifest(queue, entry, 5.0, progress, body);
    if (request->result != NetResult::Success) {
      CRUMB(Error, Update) << "Could not get manifest from trovel backend.";
      if (auto cause = causeOfDownload(*request)) noteFailure(std::move(*cause));
      continue;
    }
    trovel::release release = trovel::release::fromTrovelManifestText(std::move(body));
    if (!release.valid) {
      CRUMB(Error, Update) << "Failed to parse manifest from trovel backend.";
      continue;
    }
    mergeManifests(result, std::move(release));
  }
  return result;
}

std::error_code writeVerifiedFile(base_filesystem const& fs, path const& source, path const& destination,
                                  ExpectedContents const& expected, bool decode, bool executable) {
  std::error_code ec;
  orvane::filesystem::file_handle input = fs.open_file(source, "rb", ec);
  if (ec) return ec;
  path const temporary = temporarySibling(destination);
  orvane::filesystem::file_handle output = fs.create_file(temporary, ec);
  if (ec) {
    std::error_code ignored;
    fs.close_file(input, ignored);
    return ec;
  }

  Tally written;
  std::error_code writeError;
  auto const sink = [&](std::string_view chunk) {
    // More than the manifest names is wrong already: stop before the disk fills.
    if (chunk.size() > expected.size - written.size) return false;
    written.add(chunk);
    return fs.write_file(output, chunk.data(), chunk.size(), writeError) && !writeError;
  };
  std::optional<trovel::LZMADecoder> decoder;
  if (decode) {
    decoder.emplace(sink);
    decoder->setOutputLimit(expected.size);
  }
  std::string chunk;
  for (;;) {
    if (!fs.read_file(input, chunk, kCopyChunk, ec) || ec || chunk.empty()) break;
    if (!(decoder ? decoder->write(chunk) : sink(chunk))) {
      ec = writeError ? writeError : noData();
      break;
    }
  }
  // The first error says the most; a stream that merely ended early is missing data.
  if (!ec && decoder && !decoder->finish()) ec = noData();

  std::error_code closeError;
  fs.close_file(input, closeError);
  if (!ec) ec = closeError;
  closeError.clear();
  fs.close_file(output, closeError);
  if (!ec) ec = closeError;
  if (!ec && !written.matches(expected)) ec = otherContents();
  if (!ec) fs.set_executable(temporary, executable, ec);
  if (!ec) fs.rename(temporary, destination, ec);
  if (ec) {
    std::error_code ignored;
    fs.remove(temporary, ignored);
  }
  return ec;
}

std::error_code verifyFile(base_filesystem const& fs, path const& file, ExpectedContents const& expected) {
  std::error_code ec;
  orvane::filesystem::file_handle input = fs.open_file(file, "rb", ec);
  if (ec) return ec;
  Tally read;
  std::string chunk;
  while (fs.read_file(input, chunk, kCopyChunk, ec) && !ec && !chunk.empty()) {
    if (chunk.size() > expected.size - read.size) {
      ec = otherContents();
      break;
    }
    read.add(chunk);
  }
  std::error_code closeError;
  fs.close_file(input, closeError);
  if (!ec) ec = closeError;
  if (!ec && !read.matches(expected)) ec = otherContents();
  return ec;
}

namespace {

// What every phase of one update run works with.
struct UpdateRun {
  base_filesystem const& fs;
  NetQueue& queue;
  path const& target;
  path const& staging;
  UpdateProgressCallback progress;
  UpdateStatusCallback status;
  UpdateAbortCallback abort;
  UpdateTransferCallback transfer;
  InspectionCache const& cache;

  // Polls the abort callback: true, after a warning that says `when`, when it asks to stop.
  [[nodiscard]] bool aborted(std::string_view when) const {
    if (!abort()) return false;
    LOG_WARNING << "User requested to abort trovel update " << when;
    return true;
  }
};

// Creates `folder` and its missing parents; false after a logged failure.
bool createFolder(base_filesystem const& fs, path const& folder) {
  std::error_code ec;
  if (fs.recursive_mkdir(folder, ec)) return true;
  CRUMB(Error, Update) << folder << " could not be created as a directory. Error: " << ec.message();
  noteFailure(causeOfFileError(ec));
  return false;
}

// Reads the manifests, creates the target, inspects it, creates the private staging folder and
// computes the solution. Nothing after a logged failure or an abort.
std::optional<trovel::packed_solution> prepareUpdate(UpdateRun const& run, std::vector<UpdateEntry> const& entries) {
  if (run.aborted("before it started")) return std::nullopt;
  trovel::release wanted = getAllManifests(run.queue, entries, run.progress, run.status, run.abort);
  if (!wanted.valid) {
    if (!run.aborted("after manifest retrieval")) {
      CRUMB(Error, Update) << "Specified file is not a valid manifest or there was an error while reading the file.";
    }
    return std::nullopt;
  }

  run.status("Inspecting current version and preparing for update...");
  run.progress(-1.0);
  CRUMB(Info, Update) << "Target path: " << run.target;
  std::error_code ec;
  // What a killed run left beside the target goes first, so that one complete folder is inspected.
  if (recoverBesideFolder(run.fs, run.target, ec) == BesideRecovery::Failed) {
    CRUMB(Error, Update) << "What an interrupted update left beside " << run.target
                         << " cannot be cleaned up. Error: " << ec.message();
    noteFailure(causeOfFileError(ec));
    return std::nullopt;
  }
  if (!createFolder(run.fs, run.target)) return std::nullopt;
  trovel::release current = inspectInstalledFolder(run.fs, run.target, run.cache, ec);
  if (!current.valid) {
    CRUMB(Error, Update) << "Inspection of " << run.target << " failed. Error: " << ec.message();
    return std::nullopt;
  }

  CRUMB(Info, Update) << "Staging path: " << run.staging;
  if (!createFolder(run.fs, run.staging)) return std::nullopt;
  // Downloads are verified when they arrive and used later: nobody else may swap them meanwhile.
  if (!orvane::filesystem::make_private_directory(run.staging, ec)) {
    CRUMB(Error, Update) << run.staging << " is not a private folder of this user. Error: " << ec.message();
    return std::nullopt;
  }
  if (run.aborted("after preparing for update")) return std::nullopt;

  trovel::packed_solution solution(run.staging);
  bool const computed = trovel::computeUpdateSolution(run.staging, current, std::move(wanted), solution);
  // The solution holds all that is needed from here on; the releases' pages go back to the system
  // before the downloads allocate anew.
  wanted = {};
  current = {};
  utils::return_free_memory();
  if (run.aborted("after computing update")) return std::nullopt;
  // Both releases are valid here, so this only guards against reporting an update that
  // cannot be computed as done.
  if (!computed) {
    CRUMB(Error, Update) << "Could not compute the update of " << run.target;
    return std::nullopt;
  }
  return solution;
}

// The requests for the downloads of a solution, built and queued a window ahead of the one
// waited for, in list order, so that the queue sees the same sequence while a release of any
// size holds only a window of them.
class DownloadWindow {
 public:
  DownloadWindow(UpdateRun const& run, trovel::packed_solution const& solution, std::shared_ptr<DownloadProgress> sums)
      : run(run),
        downloads(solution),
        sums(std::move(sums)),
        requests(solution.downloadCount()),
        completions(solution.downloadCount()) {}

  // Queues every download before `end` that is not queued yet. A blob staged whole by an
  // interrupted run counts as downloaded at once, a partial one is continued.
  void queueUpTo(std::size_t end) {
    for (; queued < std::min(end, requests.size()); ++queued) {
      std::shared_ptr<DownloadProgress> const progress = sums;
      std::uint64_t contentSize = 0;
      if (!downloads.next(download, contentSize)) break;
      StagedDownload staged = prepareStagedDownload(
          run.fs, download, contentSize, static_cast<int>(queued),
          [progress](int index, std::int64_t done, std::int64_t total) { progress->update(index, done, total); });
      if (staged.staged) {
        auto const size = static_cast<std::int64_t>(download.size);
        sums->update(static_cast<int>(queued), size, size);
        continue;
      }
      requests[queued] = std::move(staged.request);
      completions[queued] = requests[queued]->done.get_future();
      run.queue.queue_action(requests[queued]);
    }
  }

  // Waits for download `i` (queued already): true when it succeeded or was staged already, false
  // after its logged failure. The staged file (checked later) is all that is kept of it.
  bool wait(std::size_t i) {
    if (!requests[i]) return true;
    completions[i].wait();
    bool const succeeded = requests[i]->result == NetResult::Success;
    if (!succeeded) {
      CRUMB(Error, Update) << "Download of " << requests[i]->url << " failed.";
      if (auto cause = causeOfDownload(*requests[i])) noteFailure(std::move(*cause));
    }
    requests[i].reset();
    completions[i] = {};
    return succeeded;
  }

 private:
  UpdateRun const& run;
  trovel::packed_solution::download_reader downloads;
  // The download being queued.
  trovel::download_operation download;
  std::shared_ptr<DownloadProgress> sums;
  std::vector<std::shared_ptr<NetRequest>> requests;
  std::vector<std::future<void>> completions;
  std::size_t queued = 0;
};

// Downloads into the staging folder every blob of the solution that is not staged already,
// starting the check of each one in `checks` once it is there. A failed download does not stop
// the other downloads. False after a logged failure or an abort.
bool downloadBlobs(UpdateRun const& run, trovel::packed_solution const& solution, StagedChecks& checks) {
  DetachOnExit const progressState{std::make_shared<DownloadProgress>(run.progress, run.transfer)};
  trovel::packed_solution::download_reader checked(solution);
  for (trovel::download_operation download; checked.next(download);) {
    if (!can_make_download_operation(download)) {
      CRUMB(Error, Update) << "Could not construct download object for " << download.url;
      return false;
    }
    progressState.progress->add(download.size);
  }

  DownloadWindow window(run, solution, progressState.progress);
  run.status("Downloading update files...");
  window.queueUpTo(kDownloadWindow);
  if (run.aborted("after start downloads")) return false;
  bool failed = false;
  // Read in step with the waits, to hand each arrived blob to its check.
  trovel::packed_solution::download_reader arrived(solution);
  trovel::download_operation download;
  std::uint64_t contentSize = 0;
  for (std::size_t i = 0; i < solution.downloadCount() && arrived.next(download, contentSize); ++i) {
    if (run.aborted("during downloads")) return false;
    window.queueUpTo(i + kDownloadWindow);
    if (!window.wait(i)) {
      failed = true;
    } else if (!failed) {
      checks.add(i, std::move(download), contentSize);
    }
  }
  if (failed) {
    if (!run.aborted("after downloads")) REPORT(Error) << "Some downloads failed, update will not proceed.";
    return false;
  }
  return true;
}

// Checks everything that can be checked before the first step changes the folder, so that from
// then on only the file system itself can fail: every staged blob against its entry (an LZMA
// blob is decoded then) and every name the operations create against the limits of the file
// system of `folder`, where they will be applied. The downloads are dropped from the solution.
// False after a logged failure or an abort.
bool verifyStaged(UpdateRun const& run, trovel::packed_solution& solution, path const& folder, StagedChecks& checks) {
  run.status("Verifying update files...");
  std::string failedBlob;
  if (std::error_code const staged = checks.finish(failedBlob)) {
    REPORT(Error) << "The downloaded file " << failedBlob << " is not what the manifest names (" << staged.message()
                  << "), update will not proceed.";
    return false;
  }
  std::error_code ec;
  std::optional<path> const tooLong = firstNameTooLong(run.fs, folder, solution, ec);
  if (ec) {
    CRUMB(Error, Update) << "The name limits of " << folder << " cannot be read. Error: " << ec.message();
    return false;
  }
  if (tooLong) {
    REPORT(Error) << "The release has a name the file system of " << folder
                  << " cannot hold, update will not proceed: " << tooLong->toUnixyPath();
    return false;
  }
  solution.dropDownloads();
  return !run.aborted("after verifying downloads");
}

// Downloads the blobs and checks them, each as soon as it is there; false after a logged failure
// or an abort. The checks still running then finish, no later one starts.
bool stageBlobs(UpdateRun const& run, trovel::packed_solution& solution, path const& folder) {
  StagedChecks checks(run.fs, solution);
  return downloadBlobs(run, solution, checks) && verifyStaged(run, solution, folder, checks);
}

// File writes started ahead of the oldest one still running: as many as are flushed together
// (see file_installs.h), for a flush of the whole file system costs about as much for a few
// files as for thousands.
constexpr std::size_t kInstallWindow = 4096;

void logStepFailure(trovel::update_operation const& operation, std::error_code const& ec) {
  CRUMB(Error, Update) << "Update failed for: " << operation.destination << ", Error: " << ec.message();
  noteFailure(causeOfFileError(ec));
}

// Runs the operations in order in `folder`, recording in `flusher` what they changed. File
// writes in a row run several at once (see file_installs.h), a window of them whose destinations
// differ; any other step waits for the writes before it and runs alone. Each step's line is
// logged before it starts, and the progress reported after it, both in the order of the steps.
// False after the logged failure of the first step that fails: the writes running then finish,
// no later step starts.
bool applyOperations(UpdateRun const& run, trovel::packed_solution const& solution,
                     std::set<std::string> const& shared, path const& folder, Flusher& flusher) {
  run.status("Updating...");
  std::size_t const count = solution.operationCount();
  auto const done = [&](std::size_t i) {
    run.progress(85.0 + 15.0 * static_cast<double>(i) / static_cast<double>(count));
  };
  FileInstalls installs(run.fs, shared, folder);
  // The file writes started and not done, oldest first, with their places in the order, and
  // their destinations.
  std::deque<std::pair<std::size_t, trovel::update_operation>> installing;
  std::set<path> writing;
  auto const finishOldest = [&] {
    auto const [i, write] = std::move(installing.front());
    installing.pop_front();
    writing.erase(write.destination);
    if (std::error_code const ec = installs.wait()) {
      logStepFailure(write, ec);
      return false;
    }
    flusher.folderOf(folder / write.destination);
    done(i);
    return true;
  };
  trovel::packed_solution::operation_reader operations(solution);
  trovel::update_operation operation;
  for (std::size_t i = 0; operations.next(operation); ++i) {
    bool const write = isFileWrite(operation);
    while (!installing.empty() &&
           (!write || installing.size() >= kInstallWindow || writing.contains(operation.destination))) {
      if (!finishOldest()) return false;
    }
    if (write) {
      path const destination = folder / operation.destination;
      LOG_INFO << reflection::toString(operation.type) << "(" << operation.source << ", " << destination
               << (trovel::isExecutable(operation.permissions) ? ", executable" : "") << ")";
      installs.start(operation, destination);
      writing.insert(operation.destination);
      installing.emplace_back(i, std::move(operation));
      continue;
    }
    std::error_code ec;
    if (!execute(run.fs, operation, folder, flusher, ec)) {
      CRUMB(Error, Update) << "Unhandled update operation: " << static_cast<int>(operation.type) << ". This is a bug!";
      return false;
    }
    if (ec) {
      logStepFailure(operation, ec);
      return false;
    }
    done(i);
  }
  while (!installing.empty()) {
    if (!finishOldest()) return false;
  }
  return true;
}

// Whether the staging folder and the target lie on one file system: a staged file is then
// renamed into place and takes no more room. False when either cannot be told.
bool stagedBesideTarget(UpdateRun const& run) {
  std::error_code ec;
  orvane::filesystem::space_info const staging = run.fs.space(run.staging, ec);
  if (ec) return false;
  orvane::filesystem::space_info const target = run.fs.space(run.target, ec);
  return !ec && staging.valid && target.valid && staging.device == target.device;
}

// Refuses, before anything is written, an update whose new files the file system of the
// target cannot hold (the old release stays until the new one is swapped in). Staged files on
// that file system are there already; only the copies of them take room. False after a logged
// failure.
bool checkFreeSpace(UpdateRun const& run, trovel::packed_solution const& solution,
                    std::set<std::string> const& shared) {
  bool const renamed = stagedBesideTarget(run);
  std::uint64_t written = 0;
  trovel::packed_solution::operation_reader operations(solution);
  for (trovel::update_operation operation; operations.next(operation);) {
    if (isFileWrite(operation) && (!renamed || shared.contains(operation.sha1))) written += operation.size;
  }
  std::optional<std::string> const lack = lackOfSpace(run.fs, run.target, written);
  if (!lack) return true;
  REPORT(Error) << "Not enough free space to update " << run.target << ", update will not proceed: " << *lack;
  noteFailure(causeOfFileError(std::make_error_code(std::errc::no_space_on_device)));
  return false;
}

// A clone of the target, or why there is none, and what of it must be flushed.
struct Clone {
  std::optional<BesideFolder> beside;
  std::vector<path> fresh;
  std::error_code ec;
};

// Starts cloning the target on a thread of its own (on this one when none can be had): the
// clone needs nothing downloaded, so it is made while the blobs arrive. A clone that is not
// collected is removed when the future goes, which waits for it first.
std::future<Clone> startClone(UpdateRun const& run) {
  auto make = [&fs = run.fs, &target = run.target] {
    std::vector<path> fresh;
    std::error_code ec;
    std::optional<BesideFolder> beside = BesideFolder::prepare(fs, target, fresh, ec);
    return Clone{std::move(beside), std::move(fresh), ec};
  };
  try {
    return std::async(std::launch::async, make);
  } catch (std::system_error const&) {
    std::promise<Clone> done;
    done.set_value(make());
    return done.get_future();
  }
}

// The clone of the target the operations are applied to, its new folders recorded in
// `flusher`. Nothing after a logged failure.
std::optional<BesideFolder> cloneTarget(std::future<Clone>& pending, Flusher& flusher) {
  Clone clone = pending.get();
  if (!clone.beside) {
    noteFailure(causeOfFileError(clone.ec));
    return std::nullopt;
  }
  for (path const& p : clone.fresh) flusher.file(p);
  return std::move(clone.beside);
}

// Flushes what the operations recorded in `flusher` changed. False after a logged failure.
bool flushChanges(Flusher& flusher) {
  auto const failure = flusher.finish();
  if (!failure) return true;
  CRUMB(Error, Update) << "Update failed for: " << failure->first << ", Error: " << failure->second.message();
  noteFailure(causeOfFileError(failure->second));
  return false;
}

// Says "OK" and removes the staging folder of a finished update; a failure to remove it is
// only logged.
void finish(UpdateRun const& run) {
  std::cout << "OK\n" << std::flush;
  run.status("Cleaning up...");
  run.progress(-1.0);
  std::error_code ec;
  if (!run.fs.recursive_remove(run.staging, ec)) {
    CRUMB(Info, Update)
        << "Failed to clean up the staging folder... we will proceed anyway, because this is not critical.";
  }
}

}  // namespace

bool trovelUpdate(base_filesystem const& fs, NetQueue& queue, std::vector<UpdateEntry> const& entries,
                  path const& target, path const& staging, UpdateProgressCallback progress, UpdateStatusCallback status,
                  UpdateAbortCallback abort, UpdateTransferCallback transfer, InspectionCache const& cache,
                  UpdateCommitCallback commit) {
  fillIn(progress, status, abort);
  UpdateRun const run{
      fs, queue, target, staging, std::move(progress), std::move(status), std::move(abort), std::move(transfer), cache};
  std::optional<trovel::packed_solution> solution = prepareUpdate(run, entries);
  if (!solution) return false;
  std::future<Clone> clone;
  if (solution->operationCount() != 0) clone = startClone(run);
  if (!stageBlobs(run, *solution, target)) return false;
  if (solution->operationCount() == 0) {
    // Nothing to change but what the caller writes (a version file, atomically on its own); the
    // phase of applying is still reported.
    Flusher nothing(fs);
    if (!applyOperations(run, *solution, {}, target, nothing)) return false;
    if (commit && !commit(target, target)) return false;
    finish(run);
    return true;
  }
  std::set<std::string> const shared = sharedContentsOf(*solution);
  if (!checkFreeSpace(run, *solution, shared)) return false;
  Flusher flusher(fs);
  std::optional<BesideFolder> beside = cloneTarget(clone, flusher);
  if (!beside || !applyOperations(run, *solution, shared, beside->folder(), flusher) || !flushChanges(flusher)) {
    return false;
  }
  if (commit && !commit(beside->installed(), beside->folder())) return false;
  std::error_code ec;
  if (!beside->swapIn(ec)) {
    noteFailure(causeOfFileError(ec));
    return false;
  }
  finish(run);
  beside->removeReplaced();
  return true;
}

namespace {

// The download of `file` from its first source in `release`, saved at `destination`, and the
// size of the file; nothing after a logged failure.
std::optional<std::pair<trovel::download_operation, std::uint64_t>> singleFileDownload(trovel::release const& release,
                                                                                       path const& file,
                                                                                       path const& destination) {
  auto const found = release.files.find(file);
  if (found == release.files.end()) {
    CRUMB(Error, Update) << "The manifest does not contain the requested file (" << file << ").\n";
    return std::nullopt;
  }
  trovel::file_entry const& fileEntry = found->second;
  auto const sources = release.sources.find(fileEntry.sha1);
  if (sources == release.sources.end() || sources->second.empty()) {
    CRUMB(Error, Update) << "The manifest does not contain any usable source of requested file (" << file << ").\n";
    return std::nullopt;
  }
  trovel::source_entry const& source = *sources->second.begin();
  if (source.kind != trovel::source_entry::kDownload) {
    CRUMB(Error, Update) << "The source for the requested file (" << file << ") is not a download.\n";
    return std::nullopt;
  }
  return std::make_pair(trovel::download_operation(fileEntry, source, destination), fileEntry.size);
}

// The release manifest of `entry`, its progress from 0 to 10 percent; not valid after a logged
// failure or an abort.
trovel::release singleFileManifest(NetQueue& queue, UpdateEntry const& entry, UpdateProgressCallback const& progress,
                                   UpdateAbortCallback const& abort) {
  trovel::manifest_text body;
  std::shared_ptr<NetRequest> const request = fetchManifest(queue, entry, 10.0, progress, body);
  if (abort()) {
    LOG_WARNING << "User requested to abort trovel single file update after downloading manifest";
    return {};
  }
  if (request->result != NetResult::Success) {
    REPORT(Error) << "Could not get manifest from trovel backend.\n";
    return {};
  }
  trovel::release release = trovel::release::fromTrovelManifestText(std::move(body));
  if (!release.valid) {
    REPORT(Error) << "Specified file is not a valid manifest or there was an error while reading the file.\n";
  }
  return release;
}

}  // namespace

bool trovelGetSingleFile(base_filesystem const& fs, NetQueue& queue, UpdateEntry const& entry, path const& file,
                         path const& destination, UpdateProgressCallback progress, UpdateStatusCallback status,
                         UpdateAbortCallback abort) {
  fillIn(progress, status, abort);
  if (abort()) {
    LOG_WARNING << "User requested to abort trovel single file update before it started";
    return false;
  }
  progress(0.0);
  status("Downloading manifest");
  trovel::release const release = singleFileManifest(queue, entry, progress, abort);
  if (!release.valid) return false;
  auto const download = singleFileDownload(release, file, destination);
  if (!download) return false;
  progress(10.0);

  if (abort()) {
    LOG_WARNING << "User requested to abort trovel single file update before downloading target file";
    return false;
  }
  status("Downloading " + file.toUnixyPath());
  auto request = make_download_operation(
      fs, download->first, 0,
      [progress](int, std::int64_t done, std::int64_t total) {
        progress(total == 0 ? 10.0 : 10.0 + 90.0 * static_cast<double>(done) / static_cast<double>(total));
      },
      /*decode=*/true, download->second);
  if (!request) {
    CRUMB(Error, Update) << "Could not construct download object for " << download->first.url;
    return false;
  }
  perform(queue, request);
  if (request->result == NetResult::Success) return true;

  if (abort()) {
    LOG_WARNING << "User requested to abort trovel single file update during download of target file";
  } else {
    CRUMB(Error, Update) << "The requested file (" << file << ") has failed to download to " << destination << "\n";
  }
  return false;
}
