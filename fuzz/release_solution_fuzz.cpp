// Release manifest text -> trovel::release -> computeUpdateSolution against a small fixed
// installed folder. Beyond not crashing:
//  - a manifest release never names a path outside its folder, and names staged files only by
//    40-digit SHA-1s;
//  - applying the operations, in order, to a model of the installed folder gives exactly the
//    target release, and (when the target is a consistent tree) every step finds its parent
//    directory and nothing in its way, and every directory is empty when it is removed;
//  - every download is the smallest source of its content, staged under its SHA-1, and used;
//  - the solution from the target to itself is empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "filesystem/path.h"
#include "fuzz_support.h"
#include "trovel/manifests.h"
#include "trovel/release.h"
#include "trovel/update_solution.h"

namespace {

using fuzz_support::printable;
using orvane::filesystem::fast_path_compare;
using orvane::filesystem::path;
using trovel::operation_type;

// Steps here run only against the in-memory model, so this folder serves just to build and compare
// staged paths.
path const kStaging = path::fromUnixyPath("/var/tmp/StonewickLauncher/TrovelStaging");

path rel(char const* text) { return path::fromUnixyPath(text); }

std::string const kA(40, 'a');
std::string const kB(40, 'b');
std::string const kC(40, 'c');
std::string const kD(40, 'd');

// An installed folder as an inspection would find it.
trovel::release installedFolder() {
  trovel::release r;
  r.valid = true;
  // The empty text is the folder itself. It has to be listed because a top-level entry such as
  // "a.txt" has the empty path as its parent.
  for (char const* directory : {"", "bin", "lib", "lib/old", "docs"}) r.directories.insert(rel(directory));
  r.files[rel("bin/launcher")] = {.sha1 = kA, .executable = true, .size = 100};
  r.files[rel("lib/core.so")] = {.sha1 = kB, .executable = false, .size = 2000};
  r.files[rel("lib/old/stale.txt")] = {.sha1 = kC, .executable = false, .size = 5};
  r.files[rel("docs/readme.txt")] = {.sha1 = kD, .executable = false, .size = 11};
  // Same content as docs/readme.txt but with the executable bit set, so one SHA-1 appears under
  // two paths with different permissions.
  r.files[rel("a.txt")] = {.sha1 = kD, .executable = true, .size = 11};
  r.symlinks[rel("lib/current")] = rel("core.so");
  // A link's target may climb with ".."; only the link's own path has to stay inside the folder.
  r.symlinks[rel("docs/bin")] = rel("../bin");
  return r;
}

bool isSha1(std::string const& text) {
  // Upper-case hex digits are refused, so one content cannot be staged under two spellings of its
  // hash.
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool insideFolder(path const& p) {
  // Whole components are compared: "a/../b" is refused although it would end up inside, while a
  // name like "a..b" passes. The empty path passes too, so callers that need an entry below the
  // folder test for it separately.
  return p.root.empty() && std::find(p.components.begin(), p.components.end(), "..") == p.components.end();
}

bool isAncestor(path const& ancestor, path const& p) {
  // The size test makes this a strict relation, so no path is its own ancestor, and keeps
  // std::equal within the components of p. "lib" is an ancestor of "lib/old/stale.txt" but not of
  // "library/x".
  return ancestor.root == p.root && ancestor.components.size() < p.components.size() &&
         std::equal(ancestor.components.begin(), ancestor.components.end(), p.components.begin());
}

// No path is two of file, link and directory at once.
bool isConsistentTree(trovel::release const& r) {
  // This loop covers file against link and file against directory; the next one covers the
  // remaining pair, link against directory.
  for (auto const& [p, file] : r.files) {
    if (r.symlinks.contains(p) || r.directories.contains(p)) return false;
  }
  for (auto const& [p, target] : r.symlinks) {
    if (r.directories.contains(p)) return false;
  }
  return true;
}

// The installed folder while the operations are applied.
struct Model {
  // The containers have the types and comparator of those in trovel::release, so a release can be
  // copied in and compared with == at the end. checkSolution initialises the members by position,
  // so their order matters.
  std::set<path, fast_path_compare> directories;
  std::map<path, trovel::file_entry, fast_path_compare> files;
  std::map<path, path, fast_path_compare> symlinks;

  bool occupied(path const& p) const { return directories.contains(p) || files.contains(p) || symlinks.contains(p); }
  // Looks at any depth, not just at direct children: with only "lib/old/stale.txt" left, "lib"
  // still counts as occupied.
  bool hasChildren(path const& directory) const {
    auto const below = [&](path const& p) { return isAncestor(directory, p); };
    return std::any_of(directories.begin(), directories.end(), below) ||
           std::any_of(files.begin(), files.end(), [&](auto const& entry) { return below(entry.first); }) ||
           std::any_of(symlinks.begin(), symlinks.end(), [&](auto const& entry) { return below(entry.first); });
  }
};

// The group each kind of step belongs to, in the order the groups must come.
int groupOf(trovel::update_operation const& op, Model const& before) {
  switch (op.type) {
    case operation_type::DeleteFile:
      // Files and links are both removed by DeleteFile, so the model before the step tells them
      // apart: files first, then links. A path that is neither falls into group 1 and is caught by
      // the "deleting nothing" check.
      return before.files.contains(op.destination) ? 0 : 1;
    case operation_type::Rmdir:
      return 2;
    case operation_type::Mkdir:
      return 3;
    case operation_type::CopyFile:
    case operation_type::Decompress:
      // Copies and decompressions share a group and may come in any mix.
      return 4;
    case operation_type::Mklink:
      return 5;
    case operation_type::SetPermissions:
      return 6;
  }
  // A type outside the enumeration gives -1, which is below the starting group 0 and so fails the
  // order check.
  return -1;
}

void checkSolution(trovel::release const& current, trovel::release const& target, std::string const& where) {
  trovel::update_solution const solution = trovel::computeUpdateSolution(kStaging, current, target);
  if (!target.valid) {
    FUZZ_CHECK(!solution.valid && solution.operations.empty() && solution.downloads.empty(),
               "a solution towards an invalid release: " + where);
    return;
  }
  if (!solution.valid) {
    // The one refusal of a valid manifest release: a link that is also a directory.
    bool const linkIsDirectory = std::any_of(target.symlinks.begin(), target.symlinks.end(), [&](auto const& entry) {
      // The manifest can list one path both as a link and as a directory, and no folder can hold
      // both.
      return target.directories.contains(entry.first);
    });
    FUZZ_CHECK(linkIsDirectory, "no solution towards a valid release: " + where);
    FUZZ_CHECK(solution.operations.empty() && solution.downloads.empty(), "an invalid solution with steps: " + where);
    return;
  }

  std::map<path, trovel::download_operation, fast_path_compare> downloads;
  for (auto const& download : solution.downloads) {
    FUZZ_CHECK(isSha1(download.sha1) && download.destination == kStaging / path({download.sha1}, ""),
               "a download not staged under its SHA-1: " + where);
    // Keyed by staged path so that a step's source can be looked up directly. As that path was
    // just tied to the SHA-1, a repeated key means a repeated content.
    FUZZ_CHECK(downloads.emplace(download.destination, download).second, "a content downloaded twice: " + where);
    auto const sources = target.sources.find(download.sha1);
    FUZZ_CHECK(sources != target.sources.end() && !sources->second.empty(), "a download without source: " + where);
    // Taking the first element as the smallest relies on the sources of a content being kept in
    // order of size.
    trovel::source_entry const& smallest = *sources->second.begin();
    FUZZ_CHECK(download.url == smallest.url(download.sha1) && download.size == smallest.size &&
                   download.download_sha1 == smallest.sha1() && download.compression == smallest.compression,
               "a download that is not the smallest source: " + where);
  }

  // When the target itself puts two entries on one path, a step must run into an occupied place,
  // so the checks on parents and free places are skipped. The final comparison still holds,
  // because the model keeps files, links and directories apart.
  bool const strict = isConsistentTree(target);
  Model model{current.directories, current.files, current.symlinks};
  std::set<path, fast_path_compare> usedDownloads;
  int group = 0;
  for (auto const& op : solution.operations) {
    std::string const step =
        " at " + std::string(reflection::toString(op.type)) + " " + printable(op.destination.toUnixyPath());
    // Must be worked out before the step is applied: once a file is erased from the model, its
    // deletion would look like that of a link.
    int const opGroup = groupOf(op, model);
    FUZZ_CHECK(opGroup >= group, "a step out of its group order" + step + ": " + where);
    group = opGroup;
    // For Mklink the source is the path of the link and the destination is what it points to,
    // which may lie outside the folder.
    path const& acted = op.type == operation_type::Mklink ? op.source : op.destination;
    FUZZ_CHECK(insideFolder(acted) && !acted.empty(), "a step outside the folder" + step + ": " + where);
    if (strict && op.type != operation_type::DeleteFile && op.type != operation_type::Rmdir &&
        op.type != operation_type::SetPermissions) {
      FUZZ_CHECK(model.directories.contains(acted.parent_path()),
                 "a step without its parent directory" + step + ": " + where);
      // Replacing a file therefore takes two steps: if bin/launcher changes content, a DeleteFile
      // in group 0 has to free the path before the write in group 4.
      FUZZ_CHECK(!model.occupied(acted), "a step onto an existing entry" + step + ": " + where);
    }
    switch (op.type) {
      case operation_type::DeleteFile: {
        bool const file = model.files.contains(op.destination);
        FUZZ_CHECK(file || model.symlinks.contains(op.destination), "deleting nothing" + step + ": " + where);
        // Deleting a file weighs its installed size, 2000 for lib/core.so; a link has no size and
        // takes the default.
        FUZZ_CHECK(op.size == (file ? model.files.at(op.destination).size : trovel::update_operation::kDefaultSize),
                   "deletion weight" + step + ": " + where);
        if (file) {
          model.files.erase(op.destination);
        } else {
          model.symlinks.erase(op.destination);
        }
        break;
      }
      case operation_type::Rmdir:
        FUZZ_CHECK(model.directories.contains(op.destination), "removing a missing directory" + step + ": " + where);
        // Forces deeper directories to go first: stale.txt is deleted, then lib/old is removed,
        // then lib.
        FUZZ_CHECK(!model.hasChildren(op.destination), "removing a directory that is not empty" + step + ": " + where);
        model.directories.erase(op.destination);
        break;
      case operation_type::Mkdir:
        FUZZ_CHECK(model.directories.insert(op.destination).second,
                   "creating an existing directory" + step + ": " + where);
        break;
      case operation_type::CopyFile:
      case operation_type::Decompress: {
        auto const download = downloads.find(op.source);
        FUZZ_CHECK(download != downloads.end() && download->second.sha1 == op.sha1,
                   "writing a file from no download" + step + ": " + where);
        // Comparing two booleans checks both directions: Lzma must be decompressed, and everything
        // else must be copied.
        FUZZ_CHECK(
            (op.type == operation_type::Decompress) == (download->second.compression == trovel::CompressionType::Lzma),
            "copy or decompress does not match the download" + step + ": " + where);
        // A set, because one download may be written to several files of the same content.
        usedDownloads.insert(op.source);
        model.files[op.destination] = {
            .sha1 = op.sha1, .executable = trovel::isExecutable(op.permissions), .size = op.size};
        break;
      }
      case operation_type::Mklink:
        model.symlinks[op.source] = op.destination;
        break;
      case operation_type::SetPermissions: {
        auto const file = model.files.find(op.destination);
        FUZZ_CHECK(file != model.files.end(), "permissions of a missing file" + step + ": " + where);
        // Only the flag changes and the hash stays, so a file whose content is already right needs
        // no download.
        file->second.executable = trovel::isExecutable(op.permissions);
        break;
      }
    }
  }
  // Each used path was found among the downloads, so equal counts mean that both hold the same
  // paths.
  FUZZ_CHECK(usedDownloads.size() == downloads.size(), "a download no step uses: " + where);

  FUZZ_CHECK(model.directories == target.directories, "directories after the update differ: " + where);
  FUZZ_CHECK(model.symlinks == target.symlinks, "links after the update differ: " + where);
  // With equal counts, finding every target path in the loop below also rules out leftover files.
  FUZZ_CHECK(model.files.size() == target.files.size(), "files after the update differ: " + where);
  for (auto const& [p, file] : target.files) {
    auto const found = model.files.find(p);
    FUZZ_CHECK(
        found != model.files.end() && found->second.sha1 == file.sha1 && found->second.executable == file.executable,
        "file " + printable(p.toUnixyPath()) + " after the update differs: " + where);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::discardLog();
  // Runs once, before the first input is parsed.
  trovel::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const input(reinterpret_cast<char const*>(data), size);
  std::string const where = "manifest " + printable(input);
  // The path checks below apply to an invalid release as well; only the check for the folder
  // itself depends on the valid flag.
  trovel::release const target = trovel::release::fromTrovelManifestContents(input);

  // Every path of a manifest release stays inside its folder; staged names are SHA-1s.
  for (auto const& directory : target.directories) FUZZ_CHECK(insideFolder(directory), "a directory outside: " + where);
  for (auto const& [p, file] : target.files) {
    FUZZ_CHECK(insideFolder(p) && !p.empty(), "a file outside: " + where);
    FUZZ_CHECK(isSha1(file.sha1), "a file SHA-1 that cannot name a staged file: " + where);
    FUZZ_CHECK(target.sources.contains(file.sha1), "a file without sources: " + where);
  }
  for (auto const& [p, linkTarget] : target.symlinks)
    FUZZ_CHECK(insideFolder(p) && !p.empty(), "a link outside: " + where);
  if (target.valid) FUZZ_CHECK(target.directories.contains(path()), "a valid release without its folder: " + where);

  checkSolution(installedFolder(), target, where);

  // Once installed, the same release needs nothing.
  trovel::release installed = target;
  // An inspected folder knows no sources, as in installedFolder, so the copy drops them while the
  // target keeps its own.
  installed.sources.clear();
  trovel::update_solution const none = trovel::computeUpdateSolution(kStaging, installed, target);
  // An invalid result is passed over here, since checkSolution has already tested when a solution
  // may be refused.
  if (none.valid) {
    FUZZ_CHECK(none.operations.empty() && none.downloads.empty(), "steps from a release to itself: " + where);
  }
  return 0;
}
