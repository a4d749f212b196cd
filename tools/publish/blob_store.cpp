/*
 * Stores blobs under their SHA-1 by writing a temporary file and renaming it into place. Callers
 * either go through createTemporary(), write and close the file, then call commit() or discard(),
 * or let putBytes() take all these steps. has() is the test for an existing blob and is asked both
 * before writing and again in commit(), since another writer may have stored the same blob
 * meanwhile.
 */
#include "tools/publish/blob_store.h"

#include <utility>

#include "tools/publish/service_layout.h"
#include "trovel/sha1.h"
#include "utils/random.h"

namespace publish {

namespace fs_ = orvane::filesystem;

BlobStore::BlobStore(fs_::base_filesystem const& fs, fs_::path serviceFolder)
    : fs(fs), service(std::move(serviceFolder)) {}

fs_::path BlobStore::folder() const { return service / kStoreFolder; }

fs_::path BlobStore::pathOf(std::string const& sha1) const { return service / blobPath(sha1); }

bool BlobStore::has(std::string const& sha1, std::uint64_t size) const {
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link with a blob's name does not
  // count as stored.
  fs_::file_status const status = fs.symlink_status(pathOf(sha1), ec);
  if (ec || status.type != fs_::file_type::regular) return false;
  return fs.file_size(pathOf(sha1), ec) == size && !ec;
}

fs_::file_handle BlobStore::createTemporary(fs_::path& temporary, std::error_code& ec) const {
  ec.clear();
  if (!fs.recursive_mkdir(folder(), ec)) return {};
  // Sixteen random bytes: two publishers writing into one store never pick the same name.
  temporary = folder() / (std::string(kTemporaryPrefix) + util::generateHex(16));
  return fs.open_file(temporary, "wb", ec);
}

bool BlobStore::commit(fs_::path const& temporary, std::string const& sha1, std::uint64_t size, bool& added,
                       std::error_code& ec) const {
  added = false;
  ec.clear();
  if (has(sha1, size)) {
    discard(temporary);
    return true;
  }
  fs_::path const target = pathOf(sha1);
  // The parent folder has to exist before the rename. A file with this name but another size did
  // not pass has(), so it does not stop the rename from being tried.
  if (!fs.recursive_mkdir(target.parent_path(), ec) || !fs.rename(temporary, target, ec)) {
    discard(temporary);
    return false;
  }
  added = true;
  return true;
}

void BlobStore::discard(fs_::path const& temporary) const {
  std::error_code ignored;
  fs.remove(temporary, ignored);
}

bool BlobStore::putBytes(std::string const& bytes, std::string& sha1, bool& added, std::error_code& ec) const {
  sha1 = trovel::SHA1::from_string(bytes);
  added = false;
  if (has(sha1, bytes.size())) return true;
  fs_::path temporary;
  fs_::file_handle file = createTemporary(temporary, ec);
  if (!file) return false;
  bool const written = fs.write_file(file, bytes.data(), bytes.size(), ec);
  // The file is closed even after a failed write, with its own error code, so that the first error
  // is the one reported.
  std::error_code closeError;
  bool const closed = fs.close_file(file, closeError);
  if (!written || !closed) {
    if (!ec) ec = closeError;
    discard(temporary);
    return false;
  }
  return commit(temporary, sha1, bytes.size(), added, ec);
}

}  // namespace publish
