// A file system for tests that forwards every call to a real one and makes chosen calls fail: the
// N-th call of one operation, or every one from the N-th on, with one error code, the way a
// broken disk would once or a full one does until space is freed. It
// counts the calls of each operation, so a test can run a task once to learn how many steps of
// each kind it takes and then run it again failing each of them in turn.
//
// Only the operations that change the disk or read a file can fail (the list below); queries
// (status, exists, name limits, ...) are forwarded and not counted. A sync counts as a sync of a
// folder when the path is a folder, else as a sync of a file.
//
// Thread safety: any number of threads may call it at once (the network queue's worker writes
// downloads while the update's threads flush); the counts and the fault are kept under a mutex,
// so exactly one call fails however the calls interleave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "filesystem/base_filesystem.h"

namespace testing_support {

// The operations that can be made to fail.
enum class FsOperation : std::uint8_t {
  Create,          // create_file
  Open,            // open_file
  Read,            // read_file, read_regular_file
  Write,           // write_file
  Close,           // close_file
  Resize,          // resize
  Rename,          // rename
  SyncFile,        // sync of anything but a folder
  SyncFolder,      // sync of a folder
  Mkdir,           // mkdir
  Rmdir,           // rmdir
  Remove,          // remove_impl (every removal: remove, recursive_remove)
  Symlink,         // symlink
  SetExecutable,   // set_executable
  Exchange,        // exchange
  HardLink,        // hard_link
  Clone,           // clone_file
  SyncFilesystem,  // sync_filesystem
};
inline constexpr std::size_t kFsOperationCount = 18;

// Whether the file system under test can exchange two entries in one step and make hard links
// and clones, or refuses all three with ENOTSUP, as some network file systems do.
enum class FsLinking : std::uint8_t { Forwarded, Refused };

// Its name, as a table row or a failure message names it ("write", "sync folder", ...).
[[nodiscard]] std::string nameOf(FsOperation operation);

class FaultFilesystem : public orvane::filesystem::base_filesystem {
 public:
  // `real` must outlive this one.
  explicit FaultFilesystem(orvane::filesystem::base_filesystem const& real, FsLinking linking = FsLinking::Forwarded)
      : real(real), linking(linking) {}

  // From now on the `nth` call (counting from 1 from the last reset) of `operation` fails with
  // `error`, and only that one. Replaces a fault set before.
  void failNth(FsOperation operation, std::size_t nth, std::errc error);
  // As failNth, but that call and every later one of `operation` fail.
  void failFrom(FsOperation operation, std::size_t first, std::errc error);
  // Counts from 0 again and forgets the fault.
  void reset();
  // The calls of `operation` since the last reset, the failed one included.
  [[nodiscard]] std::size_t calls(FsOperation operation) const;
  // Whether the fault has been injected (at least once).
  [[nodiscard]] bool failed() const;

  using base_filesystem::absolute_path;
  using base_filesystem::file_size;

  // Forwarded and not counted.
  bool exists(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::file_status status(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::file_status symlink_status(orvane::filesystem::path const& p, std::error_code& ec) const override;
  std::uint64_t file_size(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::path read_symlink(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool is_writable(orvane::filesystem::path const& p, std::error_code& ec) const override;
  std::unique_ptr<orvane::filesystem::base_directory> open_directory(orvane::filesystem::path const& p,
                                                                     std::error_code& ec) const override;
  orvane::filesystem::space_info space(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::path temp_directory_path(std::error_code& ec) const override;
  orvane::filesystem::path getcwd(std::error_code& ec) const override;
  bool chdir(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::path absolute_path(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::file_time last_write_time(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool name_limits(orvane::filesystem::path const& p, std::uint64_t& nameMax, std::uint64_t& pathMax,
                   std::error_code& ec) const override;
  std::uint64_t file_size(orvane::filesystem::file_handle const& file, std::error_code& ec) const override;
  bool set_file_pointer(orvane::filesystem::file_handle const& file, std::uint64_t offset,
                        std::error_code& ec) const override;

  // Counted, and failed when it is their turn.
  orvane::filesystem::file_handle create_file(orvane::filesystem::path const& p, std::error_code& ec) const override;
  orvane::filesystem::file_handle open_file(orvane::filesystem::path const& p, char const* mode,
                                            std::error_code& ec) const override;
  bool read_file(orvane::filesystem::file_handle const& file, std::string& out, std::size_t count,
                 std::error_code& ec) const override;
  bool read_regular_file(orvane::filesystem::path const& p, std::uint64_t limit, std::string& out,
                         std::error_code& ec) const override;
  bool write_file(orvane::filesystem::file_handle const& file, void const* data, std::size_t length,
                  std::error_code& ec) const override;
  // A failed close still closes the stream, as the real one does.
  bool close_file(orvane::filesystem::file_handle& file, std::error_code& ec) const override;
  bool resize(orvane::filesystem::path const& p, std::uint64_t size, std::error_code& ec) const override;
  bool rename(orvane::filesystem::path const& from, orvane::filesystem::path const& to,
              std::error_code& ec) const override;
  bool sync(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool sync_filesystem(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool mkdir(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool rmdir(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool remove_impl(orvane::filesystem::path const& p, std::error_code& ec) const override;
  bool symlink(orvane::filesystem::path const& link, orvane::filesystem::path const& target,
               std::error_code& ec) const override;
  bool set_executable(orvane::filesystem::path const& p, bool executable, std::error_code& ec) const override;
  // Counted too; with FsLinking::Refused they fail with ENOTSUP and reach nothing.
  bool exchange(orvane::filesystem::path const& a, orvane::filesystem::path const& b,
                std::error_code& ec) const override;
  bool hard_link(orvane::filesystem::path const& existing, orvane::filesystem::path const& link,
                 std::error_code& ec) const override;
  bool clone_file(orvane::filesystem::path const& from, orvane::filesystem::path const& to,
                  std::error_code& ec) const override;

 private:
  // Counts the call; true (with ec set) when it is the one to fail.
  bool fails(FsOperation operation, std::error_code& ec) const;

  // With FsLinking::Refused: ENOTSUP in ec, and true.
  bool refused(std::error_code& ec) const;

  orvane::filesystem::base_filesystem const& real;
  FsLinking const linking;
  mutable std::mutex mutex;
  mutable std::array<std::size_t, kFsOperationCount> counts{};
  FsOperation faultOperation = FsOperation::Create;
  std::size_t faultCall = 0;  // 0: no fault
  std::errc faultError{};
  bool faultSticky = false;
  mutable bool injected = false;
};

}  // namespace testing_support
