/*
 * Stores blobs under the SHA-1 of their bytes and reads stored ones back to see whether they still
 * match that name. A new blob goes from createTemporary through its writer to commit, which
 * renames it into place unless an intact copy is already there; putBytes runs that whole path for
 * bytes held in memory. A temporary must be closed before commit, and a writer that gives up
 * halfway has to call discard.
 */
#include "tools/publish/blob_store.h"

#include <utility>

#include "tools/publish/service_layout.h"
#include "trovel/sha1.h"
#include "utils/random.h"

namespace publish {

namespace fs_ = orvane::filesystem;

namespace {
constexpr std::size_t kReadChunk = 1 << 20;
}

BlobStore::BlobStore(fs_::base_filesystem const& fs, fs_::path serviceFolder)
    : fs(fs), service(std::move(serviceFolder)) {}

fs_::path BlobStore::folder() const { return service / kStoreFolder; }

fs_::path BlobStore::pathOf(std::string const& sha1) const { return service / blobPath(sha1); }

bool BlobStore::has(std::string const& sha1, std::uint64_t size) const {
  std::error_code ec;
  // The status is taken without following links, so a symbolic link under a blob's name does not
  // count as a stored blob.
  fs_::file_status const status = fs.symlink_status(pathOf(sha1), ec);
  if (ec || status.type != fs_::file_type::regular) return false;
  return fs.file_size(pathOf(sha1), ec) == size && !ec;
}

BlobStore::State BlobStore::check(std::string const& sha1, std::uint64_t size) const {
  std::error_code ec;
  fs_::file_status const status = fs.symlink_status(pathOf(sha1), ec);
  // A missing file is Absent whether the status or the error code reports it; any other error
  // counts as Damaged.
  if (ec || status.type == fs_::file_type::none || status.type == fs_::file_type::not_found)
    return !ec || ec == std::errc::no_such_file_or_directory ? State::Absent : State::Damaged;
  if (status.type != fs_::file_type::regular || fs.file_size(pathOf(sha1), ec) != size || ec) return State::Damaged;
  fs_::file_handle handle = fs.open_file(pathOf(sha1), "rb", ec);
  if (!handle) return State::Damaged;
  trovel::SHA1 hasher;
  std::uint64_t total = 0;
  std::string chunk;
  // An empty chunk marks the end of the file. The bytes read are counted too, so a file that
  // changes length during the read is not Intact.
  do {
    if (!fs.read_file(handle, chunk, kReadChunk, ec) || ec) return State::Damaged;
    hasher.update(chunk);
    total += chunk.size();
  } while (!chunk.empty());
  return total == size && hasher.final() == sha1 ? State::Intact : State::Damaged;
}

fs_::file_handle BlobStore::createTemporary(fs_::path& temporary, std::error_code& ec) const {
  ec.clear();
  if (!fs.recursive_mkdir(folder(), ec)) return {};
  // Sixteen random bytes: two publishers writing into one store never pick the same name.
  temporary = folder() / (std::string(kTemporaryPrefix) + util::generateHex(16));
  return fs.open_file(temporary, "wb", ec);
}

bool BlobStore::commit(fs_::path const& temporary, std::string const& sha1, std::uint64_t size, Outcome& outcome,
                       std::error_code& ec) const {
  outcome = Outcome::AlreadyThere;
  ec.clear();
  State const before = check(sha1, size);
  if (before == State::Intact) {
    discard(temporary);
    return true;
  }
  fs_::path const target = pathOf(sha1);
  if (!fs.recursive_mkdir(target.parent_path(), ec) || !fs.rename(temporary, target, ec)) {
    discard(temporary);
    return false;
  }
  // Relies on the state read before the rename, because afterwards the target holds the new bytes
  // in both cases.
  outcome = before == State::Damaged ? Outcome::Replaced : Outcome::Added;
  return true;
}

void BlobStore::discard(fs_::path const& temporary) const {
  std::error_code ignored;
  fs.remove(temporary, ignored);
}

bool BlobStore::putBytes(std::string const& bytes, std::string& sha1, Outcome& outcome, std::error_code& ec) const {
  sha1 = trovel::SHA1::from_string(bytes);
  outcome = Outcome::AlreadyThere;
  if (check(sha1, bytes.size()) == State::Intact) return true;
  fs_::path temporary;
  fs_::file_handle file = createTemporary(temporary, ec);
  if (!file) return false;
  bool const written = fs.write_file(file, bytes.data(), bytes.size(), ec);
  // Closing gets its own error code so that it cannot overwrite the reason a write failed.
  std::error_code closeError;
  bool const closed = fs.close_file(file, closeError);
  if (!written || !closed) {
    if (!ec) ec = closeError;
    discard(temporary);
    return false;
  }
  return commit(temporary, sha1, bytes.size(), outcome, ec);
}

}  // namespace publish
