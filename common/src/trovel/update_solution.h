// The update solution: the ordered file-system operations that turn an installed folder (an
// inspected release) into the release the manifests describe, and the downloads they need.
// Every distinct file content is downloaded once, into the staging folder under its SHA-1.
//
// Plain values, computed without any I/O; computeUpdateSolution may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/path.h"
#include "reflection/reflection.h"
#include "trovel/manifests.h"
#include "trovel/release.h"

namespace trovel {

// The permission a file ends up with; any value but none counts as executable.
enum class permissions : std::uint8_t { none = 0, executable = 1 };

[[nodiscard]] inline bool isExecutable(permissions value) { return value != permissions::none; }
[[nodiscard]] inline permissions permissionsFor(bool executable) {
  return executable ? permissions::executable : permissions::none;
}

// The kinds of step; reflection::toString gives the word the execution log uses.
REFLECT_ENUM(operation_type, int, CopyFile = 0, DeleteFile = 1, Mklink = 2, Mkdir = 3, Rmdir = 4, SetPermissions = 5,
             Decompress = 6);

// One step. Paths are relative to the installed folder, except the staged sources.
struct update_operation {
  // The weight of every step that is not a file copy, decompression or deletion.
  static constexpr std::uint64_t kDefaultSize = 4096;

  operation_type type = operation_type::CopyFile;
  // CopyFile, Decompress: the staged download; Mklink: the link to create; else empty.
  orvane::filesystem::path source;
  // CopyFile, Decompress: the file to write; Mklink: the link's target; else the path acted on.
  orvane::filesystem::path destination;
  std::string sha1;  // of the contents to produce (CopyFile, Decompress)
  ::trovel::permissions permissions = ::trovel::permissions::none;
  std::uint64_t size = kDefaultSize;

  bool operator==(update_operation const&) const = default;

  static update_operation CopyFile(orvane::filesystem::path source, orvane::filesystem::path destination,
                                   ::trovel::permissions permissions, std::string sha1, std::uint64_t size);
  static update_operation Decompress(orvane::filesystem::path source, orvane::filesystem::path destination,
                                     ::trovel::permissions permissions, std::string sha1, std::uint64_t size);
};

// One blob to fetch into the staging folder.
struct download_operation {
  download_operation() = default;
  // The blob `source` provides for the contents of `file`, saved at `destination`.
  download_operation(file_entry const& file, source_entry const& source, orvane::filesystem::path destination);

  CompressionType compression = CompressionType::Raw;
  std::string sha1;           // of the file contents the blob yields
  std::string download_sha1;  // of the blob as downloaded
  std::string url;
  std::uint64_t size = 0;  // of the blob
  orvane::filesystem::path destination;

  bool operator==(download_operation const&) const = default;
};

struct update_solution {
  // False when either release was not valid; both lists are then empty.
  bool valid = false;
  std::vector<update_operation> operations;   // in execution order
  std::vector<download_operation> downloads;  // in the order they were chosen

  bool operator==(update_solution const&) const = default;
};

// Receives the steps of a solution in execution order and its downloads in the order they are
// chosen, as they are computed; each download with the size of the file contents it yields.
class solution_sink {
 public:
  virtual ~solution_sink() = default;
  virtual void operation(update_operation&& step) = 0;
  virtual void download(download_operation&& download, std::uint64_t contentSize) = 0;
};

// The steps from `current` (the installed folder) to `target` (the manifests), with downloads
// staged under `stagingFolder`. Not valid when either release is not valid, when a target link
// is also a target directory, or when a target file has no download source (a target release
// not built from manifests).
[[nodiscard]] update_solution computeUpdateSolution(orvane::filesystem::path const& stagingFolder,
                                                    release const& current, release const& target);
// The same solution handed to `out` record by record; false when it is not valid (what `out`
// received by then is then no solution).
[[nodiscard]] bool computeUpdateSolution(orvane::filesystem::path const& stagingFolder, release const& current,
                                         release const& target, solution_sink& out);
// The same, releasing each file and source of `target` once its step is handed over, so that the
// two never both hold every file; `target` is partly emptied.
[[nodiscard]] bool computeUpdateSolution(orvane::filesystem::path const& stagingFolder, release const& current,
                                         release&& target, solution_sink& out);

}  // namespace trovel
