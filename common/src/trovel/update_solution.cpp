#include "trovel/update_solution.h"

#include <map>
#include <set>
#include <utility>

#include "logging/log.h"

namespace {
constexpr std::string_view kLogSource = "common/src/trovel/update_solution";

using orvane::filesystem::path;
using trovel::operation_type;
using trovel::update_operation;

// Paths in the default path order.
using path_set = std::set<path>;

update_operation step(operation_type type, path destination, std::uint64_t size) {
  update_operation operation;
  operation.type = type;
  operation.destination = std::move(destination);
  operation.size = size;
  return operation;
}

// Splits the keys of two maps into those only in `current`, those only in `target`, and, for
// keys in both, adds a key whose values differ (`differ`) to both "only" sets.
template <class Map, class Differ>
void splitPaths(Map const& current, Map const& target, path_set& onlyCurrent, path_set& onlyTarget, Differ differ) {
  for (auto const& [p, value] : current) {
    auto const found = target.find(p);
    if (found == target.end()) {
      onlyCurrent.insert(p);
    } else if (differ(value, found->second)) {
      onlyCurrent.insert(p);
      onlyTarget.insert(p);
    }
  }
  for (auto const& [p, value] : target) {
    if (!current.contains(p)) onlyTarget.insert(p);
  }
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

// The files of both releases with the same contents whose executable bit changes.
path_set permissionChangesOf(trovel::release const& current, trovel::release const& target) {
  path_set changes;
  for (auto const& [p, file] : current.files) {
    auto const found = target.files.find(p);
    if (found != target.files.end() && found->second.sha1 == file.sha1 && found->second.executable != file.executable) {
      changes.insert(p);
    }
  }
  return changes;
}

// The first download among the release's sources of the contents `sha1`; null when there is none.
trovel::source_entry const* firstDownload(trovel::release const& target, std::string const& sha1) {
  auto const sources = target.sources.find(sha1);
  if (sources == target.sources.end()) return nullptr;
  for (trovel::source_entry const& source : sources->second) {
    if (source.kind == trovel::source_entry::kDownload) return &source;
  }
  return nullptr;
}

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
  update_operation operation = CopyFile(std::move(source), std::move(destination), permissions, std::move(sha1), size);
  operation.type = operation_type::Decompress;
  return operation;
}

download_operation::download_operation(file_entry const& file, source_entry const& source, path destination)
    : compression(source.compression),
      sha1(file.sha1),
      download_sha1(source.sha1),
      url(source.url),
      size(source.size),
      destination(std::move(destination)) {}

update_solution computeUpdateSolution(path const& stagingFolder, release const& current, release const& target) {
  update_solution solution;
  if (!current.valid || !target.valid || hasLinkThatIsADirectory(target)) return solution;

  path_set filesOnlyInCurrent;
  path_set filesOnlyInTarget;
  splitPaths(current.files, target.files, filesOnlyInCurrent, filesOnlyInTarget,
             [](file_entry const& a, file_entry const& b) { return a.sha1 != b.sha1; });
  path_set const permissionChanges = permissionChangesOf(current, target);

  path_set linksOnlyInCurrent;
  path_set linksOnlyInTarget;
  splitPaths(current.symlinks, target.symlinks, linksOnlyInCurrent, linksOnlyInTarget,
             [](path const& a, path const& b) { return a.compare(b) != 0; });

  std::set<path, orvane::filesystem::longest_path_first> directoriesToRemove;
  for (path const& directory : current.directories) {
    if (!target.directories.contains(directory)) directoriesToRemove.insert(directory);
  }
  std::set<path, orvane::filesystem::shortest_path_first> directoriesToCreate;
  for (path const& directory : target.directories) {
    if (!current.directories.contains(directory)) directoriesToCreate.insert(directory);
  }

  std::vector<update_operation>& operations = solution.operations;
  for (path const& p : filesOnlyInCurrent) {
    operations.push_back(step(operation_type::DeleteFile, p, current.files.at(p).size));
  }
  for (path const& p : linksOnlyInCurrent) {
    operations.push_back(step(operation_type::DeleteFile, p, update_operation::kDefaultSize));
  }
  for (path const& p : directoriesToRemove) {
    operations.push_back(step(operation_type::Rmdir, p, update_operation::kDefaultSize));
  }
  for (path const& p : directoriesToCreate) {
    operations.push_back(step(operation_type::Mkdir, p, update_operation::kDefaultSize));
  }

  // Content SHA-1 -> compression of the download already chosen for it.
  std::map<std::string, CompressionType> chosen;
  for (path const& p : filesOnlyInTarget) {
    file_entry const& file = target.files.at(p);
    path staged = stagingFolder / file.sha1;
    auto known = chosen.find(file.sha1);
    if (known == chosen.end()) {
      source_entry const* const download = firstDownload(target, file.sha1);
      if (download == nullptr) {
        // Only a release not built from manifests can lack one; nothing could write this file.
        LOG_ERROR << "No download source for " << p << " (" << file.sha1 << ")";
        return update_solution();
      }
      solution.downloads.emplace_back(file, *download, staged);
      known = chosen.emplace(file.sha1, download->compression).first;
    }
    permissions const mode = permissionsFor(file.executable);
    operations.push_back(known->second == CompressionType::Lzma
                             ? update_operation::Decompress(std::move(staged), p, mode, file.sha1, file.size)
                             : update_operation::CopyFile(std::move(staged), p, mode, file.sha1, file.size));
  }

  for (path const& p : linksOnlyInTarget) {
    update_operation operation = step(operation_type::Mklink, target.symlinks.at(p), update_operation::kDefaultSize);
    operation.source = p;
    operations.push_back(std::move(operation));
  }
  for (path const& p : permissionChanges) {
    update_operation operation = step(operation_type::SetPermissions, p, update_operation::kDefaultSize);
    operation.permissions = permissionsFor(target.files.at(p).executable);
    operations.push_back(std::move(operation));
  }

  solution.valid = true;
  return solution;
}

}  // namespace trovel
