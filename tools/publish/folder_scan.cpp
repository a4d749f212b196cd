#include "tools/publish/folder_scan.h"

#include <limits>
#include <system_error>

#include "filesystem/recursive_directory_iterator.h"

namespace publish {
namespace {

namespace fs_ = orvane::filesystem;

// Each phrase completes the sentence "<key> is ..." that scanFolder builds, hence the articles.
char const* specialKind(fs_::file_type type) {
  switch (type) {
    case fs_::file_type::fifo:
      return "a named pipe";
    case fs_::file_type::socket:
      return "a socket";
    case fs_::file_type::block:
      return "a block device";
    case fs_::file_type::character:
      return "a character device";
    default:
      return "of a kind a release cannot hold";
  }
}

// Whether the link at `full` with `target` stays inside `folder` when the operating system
// follows it, through any links it meets on the way.
bool staysInside(fs_::base_filesystem const& fs, fs_::path const& folder, fs_::path const& full,
                 fs_::path const& target) {
  // A relative target counts from the folder that holds the link, not from the scanned root: a/b
  // -> ../c is tested as a/../c. A check that ends in an error counts as leading outside.
  std::error_code ec;
  return fs.is_in_subtree(folder, full.parent_path() / target, ec) && !ec;
}

}  // namespace

bool scanFolder(fs_::base_filesystem const& fs, fs_::path const& folder, FolderContents& contents,
                std::vector<std::string>& problems) {
  contents = {};
  std::error_code ec;
  fs_::file_status const status = fs.status(folder, ec);
  if (ec || status.type == fs_::file_type::not_found) {
    problems.push_back("the folder " + folder.toUnixyPath() + " does not exist" +
                       (ec ? " (" + ec.message() + ")" : std::string()));
    return false;
  }
  if (status.type != fs_::file_type::directory) {
    problems.push_back(folder.toUnixyPath() + " is not a folder");
    return false;
  }
  contents.folder = fs.canonical(folder, ec);
  if (ec) {
    problems.push_back("cannot resolve " + folder.toUnixyPath() + ": " + ec.message());
    return false;
  }

  std::size_t const problemsBefore = problems.size();
  std::size_t const depth = contents.folder.components.size();
  std::error_code walkError;
  for (fs_::recursive_directory_iterator it(fs, contents.folder, walkError); !walkError && !it.at_end(); ++it) {
    fs_::path const& full = it->path;
    fs_::path relative = full;
    relative.erase_first_n(depth);
    std::string const key = relative.toUnixyPath();

    fs_::file_status const entry = fs.symlink_status(full, ec);
    if (ec) {
      problems.push_back("cannot read " + full.toUnixyPath() + ": " + ec.message());
      continue;
    }
    switch (entry.type) {
      case fs_::file_type::regular: {
        std::uint64_t const size = fs.file_size(full, ec);
        if (ec || size == std::numeric_limits<std::uint64_t>::max()) {
          problems.push_back("cannot read the size of " + full.toUnixyPath() + (ec ? ": " + ec.message() : ""));
          continue;
        }
        contents.files.push_back({full, key, size, entry.permissions == fs_::perms::owner_exec});
        contents.totalBytes += size;
        break;
      }
      case fs_::file_type::directory:
        contents.directories.push_back(key);
        break;
      case fs_::file_type::symlink: {
        fs_::path const target = fs.read_symlink(full, ec);
        if (ec) {
          problems.push_back("cannot read the link " + full.toUnixyPath() + ": " + ec.message());
        } else if (target.empty()) {
          problems.push_back("the link " + key + " has an empty target");
        } else if (!target.root.empty()) {
          problems.push_back("the link " + key + " -> " + target.toUnixyPath() +
                             " is absolute; a release links only inside itself, with relative targets");
        } else if (!staysInside(fs, contents.folder, full, target)) {
          problems.push_back("the link " + key + " -> " + target.toUnixyPath() +
                             " leads out of the folder; a release may only link inside itself");
        } else {
          contents.links[key] = target.toUnixyPath();
        }
        break;
      }
      default:
        problems.push_back(key + " is " + specialKind(entry.type) +
                           "; a release holds only files, folders and symbolic links");
        break;
    }
  }
  if (walkError)
    problems.push_back("cannot read the folder " + contents.folder.toUnixyPath() + ": " + walkError.message());
  return problems.size() == problemsBefore;
}

}  // namespace publish
