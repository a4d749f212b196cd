#include "trovel/update_solution.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace {
constexpr std::string_view kLogSource = "common/src/trovel/update_solution";

using orvane::filesystem::path;
using trovel::operation_type;
using trovel::update_operation;

// Paths of a release, in the order of `Order` once sorted; they point into the releases, which
// saves a copy of every path.
using path_list = std::vector<path const*>;

template <class Order>
void sortBy(path_list& paths, Order order) {
  std::sort(paths.begin(), paths.end(), [&order](path const* a, path const* b) { return order(*a, *b); });
}

void sortByCompare(path_list& paths) {
  sortBy(paths, [](path const& a, path const& b) { return a.compare(b) < 0; });
}

update_operation step(operation_type type, path destination, std::uint64_t size) {
  update_operation operation;
  operation.type = type;
  operation.destination = std::move(destination);
  operation.size = size;
  return operation;
}

// Splits the keys of two maps into those only in `current`, those only in `target`, and, for
// keys in both, adds a key whose values differ (`differ`) to both "only" lists; each list ends
// in the default path order.
template <class Map, class Differ>
void splitPaths(Map const& current, Map const& target, path_list& onlyCurrent, path_list& onlyTarget, Differ differ) {
  for (auto const& [p, value] : current) {
    auto const found = target.find(p);
    if (found == target.end()) {
      onlyCurrent.push_back(&p);
    } else if (differ(value, found->second)) {
      onlyCurrent.push_back(&p);
      onlyTarget.push_back(&found->first);
    }
  }
  for (auto const& [p, value] : target) {
    if (!current.contains(p)) onlyTarget.push_back(&p);
  }
  sortByCompare(onlyCurrent);
  sortByCompare(onlyTarget);
}

// Whether the release has a link that is also one of its directories (merged from two
// manifests, say), which would have the files below it written through the link, outside the
// folder; logged.
bool hasLinkThatIsADirectory(trovel::release const& target) {
  for (auto const& [link, linkTarget] : target.symlinks) {
    if (target.directories.contains(link)) {
      LOG_ERROR << "The target release has " << link << " both as a symlink and as a directory";
      return true;
    }
  }
  return false;
}

// The files of both releases with the same contents whose executable bit changes, in the
// default path order.
path_list permissionChangesOf(trovel::release const& current, trovel::release const& target) {
  path_list changes;
  for (auto const& [p, file] : current.files) {
    auto const found = target.files.find(p);
    if (found != target.files.end() && found->second.sha1 == file.sha1 && found->second.executable != file.executable) {
      changes.push_back(&found->first);
    }
  }
  sortByCompare(changes);
  return changes;
}

// The first download among `sources`; null when there is none.
trovel::source_entry const* firstDownload(trovel::source_set const& sources) {
  for (trovel::source_entry const& source : sources) {
    if (source.kind == trovel::source_entry::kDownload) return &source;
  }
  return nullptr;
}

// Collects the records of a solution into its lists.
class vector_sink : public trovel::solution_sink {
 public:
  explicit vector_sink(trovel::update_solution& solution) : solution(solution) {}
  void operation(update_operation&& step) override { solution.operations.push_back(std::move(step)); }
  void download(trovel::download_operation&& download, std::uint64_t) override {
    solution.downloads.push_back(std::move(download));
  }

 private:
  trovel::update_solution& solution;
};

}  // namespace

namespace trovel {

update_operation update_operation::CopyFile(path source, path destination, ::trovel::permissions permissions,
                                            std::string sha1, std::uint64_t size) {
  update_operation operation;
  operation.type = operation_type::CopyFile;
  operation.source = std::move(source);
  operation.destination = std::move(destination);
  operation.permissions = permissions;
  operation.sha1 = std::move(sha1);
  operation.size = size;
  return operation;
}

update_operation update_operation::Decompress(path source, path destination, ::trovel::permissions permissions,
                                              std::string sha1, std::uint64_t size) {
  // As computeUpdateSolution fills them, sha1 and size describe the unpacked contents, not the
  // compressed blob at source.
  update_operation operation = CopyFile(std::move(source), std::move(destination), permissions, std::move(sha1), size);
  operation.type = operation_type::Decompress;
  return operation;
}

download_operation::download_operation(file_entry const& file, source_entry const& source, path destination)
    : compression(source.compression),
      sha1(file.sha1),
      download_sha1(source.sha1()),
      url(source.url(file.sha1)),
      size(source.size),
      destination(std::move(destination)) {}

namespace {

using file_position = decltype(release::files)::const_iterator;

// For each file of `entries`, the position of the first one (in this order) with the same
// contents. Found by sorting positions, not with a table of contents, which would cost a node
// per file; 32-bit positions, since a release manifest holds far fewer entries.
std::vector<std::uint32_t> firstOfContents(std::vector<file_position> const& entries) {
  std::vector<std::uint32_t> firstOfContent(entries.size());
  std::vector<std::uint32_t> byContent(entries.size());
  for (std::size_t i = 0; i < byContent.size(); ++i) byContent[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(byContent.begin(), byContent.end(), [&entries](std::uint32_t a, std::uint32_t b) {
    return entries[a]->second.sha1 < entries[b]->second.sha1;
  });
  for (std::size_t k = 0; k < byContent.size(); ++k) {
    bool const first = k == 0 || entries[byContent[k]]->second.sha1 != entries[byContent[k - 1]]->second.sha1;
    firstOfContent[byContent[k]] = first ? byContent[k] : firstOfContent[byContent[k - 1]];
  }
  return firstOfContent;
}

// Hands `out` the write of every file of `written` (paths of `target`, in this order), and the
// download of each content before its first write; the others with the same contents take what
// that one staged. With `consumed` (the target itself), each file and source of the target is
// released once its step is handed over. False after the logged failure of a file without a
// download source.
bool writeFiles(path const& stagingFolder, release const& target, path_list const& written, solution_sink& out,
                release* consumed) {
  std::vector<file_position> entries;
  entries.reserve(written.size());
  for (path const* p : written) entries.push_back(target.files.find(*p));
  std::vector<std::uint32_t> const firstOfContent = firstOfContents(entries);
  // Whether the download of the contents first written at each position is an LZMA blob.
  std::vector<bool> lzmaChosen(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    path const& p = *written[i];
    file_entry const& file = entries[i]->second;
    path staged = stagingFolder / file.sha1.text();
    if (firstOfContent[i] == i) {
      auto const sources = target.sources.find(file.sha1);
      source_entry const* const download = sources == target.sources.end() ? nullptr : firstDownload(sources->second);
      if (download == nullptr) {
        // Only a release not built from manifests can lack one; nothing could write this file.
        LOG_ERROR << "No download source for " << p << " (" << file.sha1.text() << ")";
        return false;
      }
      out.download(download_operation(file, *download, staged), file.size);
      lzmaChosen[i] = download->compression == CompressionType::Lzma;
      // The other files of this content copy what this download stages.
      if (consumed != nullptr) consumed->sources.erase(sources);
    }
    permissions const mode = permissionsFor(file.executable);
    out.operation(lzmaChosen[firstOfContent[i]]
                      ? update_operation::Decompress(std::move(staged), p, mode, file.sha1, file.size)
                      : update_operation::CopyFile(std::move(staged), p, mode, file.sha1, file.size));
    if (consumed != nullptr) consumed->files.erase(entries[i]);
  }
  return true;
}

// The solution into `out`; with `consumed` (the target itself), each file and source of the
// target is released once its step is handed over.
bool computeInto(path const& stagingFolder, release const& current, release const& target, solution_sink& out,
                 release* consumed) {
  if (!current.valid || !target.valid || hasLinkThatIsADirectory(target)) return false;

  path_list filesOnlyInCurrent;
  path_list filesOnlyInTarget;
  splitPaths(current.files, target.files, filesOnlyInCurrent, filesOnlyInTarget,
             [](file_entry const& a, file_entry const& b) { return a.sha1 != b.sha1; });
  path_list const permissionChanges = permissionChangesOf(current, target);

  path_list linksOnlyInCurrent;
  path_list linksOnlyInTarget;
  splitPaths(current.symlinks, target.symlinks, linksOnlyInCurrent, linksOnlyInTarget,
             [](path const& a, path const& b) { return a.compare(b) != 0; });

  path_list directoriesToRemove;
  for (path const& directory : current.directories) {
    if (!target.directories.contains(directory)) directoriesToRemove.push_back(&directory);
  }
  sortBy(directoriesToRemove, orvane::filesystem::longest_path_first());
  path_list directoriesToCreate;
  for (path const& directory : target.directories) {
    if (!current.directories.contains(directory)) directoriesToCreate.push_back(&directory);
  }
  sortBy(directoriesToCreate, orvane::filesystem::shortest_path_first());

  for (path const* p : filesOnlyInCurrent)
    out.operation(step(operation_type::DeleteFile, *p, current.files.at(*p).size));
  for (path const* p : linksOnlyInCurrent) {
    out.operation(step(operation_type::DeleteFile, *p, update_operation::kDefaultSize));
  }
  for (path const* p : directoriesToRemove)
    out.operation(step(operation_type::Rmdir, *p, update_operation::kDefaultSize));
  for (path const* p : directoriesToCreate)
    out.operation(step(operation_type::Mkdir, *p, update_operation::kDefaultSize));

  if (!writeFiles(stagingFolder, target, filesOnlyInTarget, out, consumed)) return false;

  for (path const* p : linksOnlyInTarget) {
    update_operation operation = step(operation_type::Mklink, target.symlinks.at(*p), update_operation::kDefaultSize);
    operation.source = *p;
    out.operation(std::move(operation));
  }
  for (path const* p : permissionChanges) {
    update_operation operation = step(operation_type::SetPermissions, *p, update_operation::kDefaultSize);
    operation.permissions = permissionsFor(target.files.at(*p).executable);
    out.operation(std::move(operation));
  }
  return true;
}

}  // namespace

update_solution computeUpdateSolution(path const& stagingFolder, release const& current, release const& target) {
  update_solution solution;
  vector_sink sink(solution);
  if (!computeUpdateSolution(stagingFolder, current, target, sink)) return update_solution();
  solution.valid = true;
  return solution;
}

bool computeUpdateSolution(path const& stagingFolder, release const& current, release const& target,
                           solution_sink& out) {
  return computeInto(stagingFolder, current, target, out, nullptr);
}

bool computeUpdateSolution(path const& stagingFolder, release const& current, release&& target, solution_sink& out) {
  return computeInto(stagingFolder, current, target, out, &target);
}

}  // namespace trovel
