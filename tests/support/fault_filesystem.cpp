/*
 * Passes file operations on to a real file system, counts those that can be made to fail, and
 * replaces chosen calls with an error. A test arms a fault through failNth or failFrom; each
 * counted operation then asks fails(), which raises that operation's count and decides whether the
 * error is reported instead of the call being forwarded. Lookups such as status and file_size go
 * straight through, uncounted. One mutex guards the counts and the armed fault, and it is released
 * before the real call, so the real work is not serialised here.
 */
#include "support/fault_filesystem.h"

namespace testing_support {

using orvane::filesystem::base_directory;
using orvane::filesystem::file_handle;
using orvane::filesystem::file_status;
using orvane::filesystem::file_time;
using orvane::filesystem::file_type;
using orvane::filesystem::path;
using orvane::filesystem::space_info;

// There is no default label, so a compiler that checks switches over enumerations can point out an
// enumerator without a case. The "?" is reached only by a value that matches none of them.
std::string nameOf(FsOperation operation) {
  switch (operation) {
    case FsOperation::Create:
      return "create";
    case FsOperation::Open:
      return "open";
    case FsOperation::Read:
      return "read";
    case FsOperation::Write:
      return "write";
    case FsOperation::Close:
      return "close";
    case FsOperation::Resize:
      return "resize";
    case FsOperation::Rename:
      return "rename";
    case FsOperation::SyncFile:
      return "sync file";
    case FsOperation::SyncFolder:
      return "sync folder";
    case FsOperation::Mkdir:
      return "mkdir";
    case FsOperation::Rmdir:
      return "rmdir";
    case FsOperation::Remove:
      return "remove";
    case FsOperation::Symlink:
      return "symlink";
    case FsOperation::SetExecutable:
      return "set executable";
    case FsOperation::Exchange:
      return "exchange";
    case FsOperation::HardLink:
      return "hard link";
    case FsOperation::Clone:
      return "clone";
    case FsOperation::SyncFilesystem:
      return "sync file system";
  }
  return "?";
}

// Holds one fault at a time: arming again replaces the previous one and clears failed(). The
// counts are kept, so nth is measured from the last reset(), not from this call. With three writes
// already counted, nth = 5 fails the second write from now, and nth = 2 never fires.
void FaultFilesystem::failNth(FsOperation operation, std::size_t nth, std::errc error) {
  std::lock_guard lock(mutex);
  faultOperation = operation;
  faultCall = nth;
  faultError = error;
  faultSticky = false;
  injected = false;
}

// Unlike failNth, a count already past `first` still fails: with three calls counted and first =
// 2, the very next one, the fourth, gets the error. failNth takes the mutex itself, so it has to
// return before the lock below.
void FaultFilesystem::failFrom(FsOperation operation, std::size_t first, std::errc error) {
  failNth(operation, first, error);
  std::lock_guard lock(mutex);
  faultSticky = true;
}

// Disarms the fault as well as zeroing the counts, because a faultCall of 0 matches no call. The
// setting that refused() reads stays as it is.
void FaultFilesystem::reset() {
  std::lock_guard lock(mutex);
  counts.fill(0);
  faultCall = 0;
  injected = false;
}

std::size_t FaultFilesystem::calls(FsOperation operation) const {
  std::lock_guard lock(mutex);
  return counts[static_cast<std::size_t>(operation)];
}

// Tells a test whether the armed fault was really reached; an error from the real file system or
// from refused() does not set it.
bool FaultFilesystem::failed() const {
  std::lock_guard lock(mutex);
  return injected;
}

// Counts the call whether or not a fault is armed, so calls() also works for plain counting.
// Numbering starts at 1 because the count is raised before it is compared: a fault armed at 3 lets
// calls 1 and 2 through and fails call 3, and a sticky one fails 4, 5 and later too. When it
// returns false, ec is left for the real call to set.
bool FaultFilesystem::fails(FsOperation operation, std::error_code& ec) const {
  std::lock_guard lock(mutex);
  std::size_t const call = ++counts[static_cast<std::size_t>(operation)];
  if (faultCall == 0 || operation != faultOperation) return false;
  if (faultSticky ? call < faultCall : call != faultCall) return false;
  injected = true;
  ec = std::make_error_code(faultError);
  return true;
}

// --- forwarded ------------------------------------------------------------------------------

bool FaultFilesystem::exists(path const& p, std::error_code& ec) const { return real.exists(p, ec); }
file_status FaultFilesystem::status(path const& p, std::error_code& ec) const { return real.status(p, ec); }
file_status FaultFilesystem::symlink_status(path const& p, std::error_code& ec) const {
  return real.symlink_status(p, ec);
}
std::uint64_t FaultFilesystem::file_size(path const& p, std::error_code& ec) const { return real.file_size(p, ec); }
path FaultFilesystem::read_symlink(path const& p, std::error_code& ec) const { return real.read_symlink(p, ec); }
bool FaultFilesystem::is_writable(path const& p, std::error_code& ec) const { return real.is_writable(p, ec); }
std::unique_ptr<base_directory> FaultFilesystem::open_directory(path const& p, std::error_code& ec) const {
  return real.open_directory(p, ec);
}
space_info FaultFilesystem::space(path const& p, std::error_code& ec) const { return real.space(p, ec); }
path FaultFilesystem::temp_directory_path(std::error_code& ec) const { return real.temp_directory_path(ec); }
path FaultFilesystem::getcwd(std::error_code& ec) const { return real.getcwd(ec); }
bool FaultFilesystem::chdir(path const& p, std::error_code& ec) const { return real.chdir(p, ec); }
path FaultFilesystem::absolute_path(path const& p, std::error_code& ec) const { return real.absolute_path(p, ec); }
file_time FaultFilesystem::last_write_time(path const& p, std::error_code& ec) const {
  return real.last_write_time(p, ec);
}
bool FaultFilesystem::name_limits(path const& p, std::uint64_t& nameMax, std::uint64_t& pathMax,
                                  std::error_code& ec) const {
  return real.name_limits(p, nameMax, pathMax, ec);
}
std::uint64_t FaultFilesystem::file_size(file_handle const& file, std::error_code& ec) const {
  return real.file_size(file, ec);
}
bool FaultFilesystem::set_file_pointer(file_handle const& file, std::uint64_t offset, std::error_code& ec) const {
  return real.set_file_pointer(file, offset, ec);
}

// --- counted --------------------------------------------------------------------------------

file_handle FaultFilesystem::create_file(path const& p, std::error_code& ec) const {
  if (fails(FsOperation::Create, ec)) return {};
  return real.create_file(p, ec);
}

file_handle FaultFilesystem::open_file(path const& p, char const* mode, std::error_code& ec) const {
  if (fails(FsOperation::Open, ec)) return {};
  return real.open_file(p, mode, ec);
}

bool FaultFilesystem::read_file(file_handle const& file, std::string& out, std::size_t count,
                                std::error_code& ec) const {
  // An injected failure hands back no stale bytes from an earlier read. This and read_regular_file
  // share the Read count.
  if (fails(FsOperation::Read, ec)) {
    out.clear();
    return false;
  }
  return real.read_file(file, out, count, ec);
}

bool FaultFilesystem::read_regular_file(path const& p, std::uint64_t limit, std::string& out,
                                        std::error_code& ec) const {
  if (fails(FsOperation::Read, ec)) {
    out.clear();
    return false;
  }
  return real.read_regular_file(p, limit, out, ec);
}

bool FaultFilesystem::write_file(file_handle const& file, void const* data, std::size_t length,
                                 std::error_code& ec) const {
  if (fails(FsOperation::Write, ec)) return false;
  return real.write_file(file, data, length, ec);
}

bool FaultFilesystem::close_file(file_handle& file, std::error_code& ec) const {
  if (fails(FsOperation::Close, ec)) {
    // The handle is really closed even when the close is reported as failed, so an injected error
    // leaks no descriptor. The real result goes to a separate code to keep the injected one in ec.
    std::error_code ignored;
    real.close_file(file, ignored);
    return false;
  }
  return real.close_file(file, ec);
}

bool FaultFilesystem::resize(path const& p, std::uint64_t size, std::error_code& ec) const {
  return !fails(FsOperation::Resize, ec) && real.resize(p, size, ec);
}

bool FaultFilesystem::rename(path const& from, path const& to, std::error_code& ec) const {
  return !fails(FsOperation::Rename, ec) && real.rename(from, to, ec);
}

bool FaultFilesystem::sync(path const& p, std::error_code& ec) const {
  // Files and folders are counted apart, so the type is looked up first, directly on the real file
  // system and without being counted. A failure of that lookup stays out of ec; a path not
  // reported as a directory counts as SyncFile.
  std::error_code statusError;
  bool const folder = real.status(p, statusError).type == file_type::directory;
  return !fails(folder ? FsOperation::SyncFolder : FsOperation::SyncFile, ec) && real.sync(p, ec);
}

bool FaultFilesystem::sync_filesystem(path const& p, std::error_code& ec) const {
  return !fails(FsOperation::SyncFilesystem, ec) && real.sync_filesystem(p, ec);
}

bool FaultFilesystem::mkdir(path const& p, std::error_code& ec) const {
  return !fails(FsOperation::Mkdir, ec) && real.mkdir(p, ec);
}

bool FaultFilesystem::rmdir(path const& p, std::error_code& ec) const {
  return !fails(FsOperation::Rmdir, ec) && real.rmdir(p, ec);
}

bool FaultFilesystem::remove_impl(path const& p, std::error_code& ec) const {
  return !fails(FsOperation::Remove, ec) && real.remove_impl(p, ec);
}

// Stands for a file system without these operations, unless linking is Forwarded. Its callers ask
// fails() first, so a refused call is still counted and an injected error wins over not_supported.
bool FaultFilesystem::refused(std::error_code& ec) const {
  if (linking == FsLinking::Forwarded) return false;
  ec = std::make_error_code(std::errc::not_supported);
  return true;
}

bool FaultFilesystem::exchange(path const& a, path const& b, std::error_code& ec) const {
  return !fails(FsOperation::Exchange, ec) && !refused(ec) && real.exchange(a, b, ec);
}

bool FaultFilesystem::hard_link(path const& existing, path const& link, std::error_code& ec) const {
  return !fails(FsOperation::HardLink, ec) && !refused(ec) && real.hard_link(existing, link, ec);
}

bool FaultFilesystem::clone_file(path const& from, path const& to, std::error_code& ec) const {
  return !fails(FsOperation::Clone, ec) && !refused(ec) && real.clone_file(from, to, ec);
}

bool FaultFilesystem::symlink(path const& link, path const& target, std::error_code& ec) const {
  return !fails(FsOperation::Symlink, ec) && real.symlink(link, target, ec);
}

bool FaultFilesystem::set_executable(path const& p, bool executable, std::error_code& ec) const {
  return !fails(FsOperation::SetExecutable, ec) && real.set_executable(p, executable, ec);
}

}  // namespace testing_support
