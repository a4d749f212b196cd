// The file-system interface over POSIX calls and stdio streams. Every path is turned into its
// Unixy form right before the call and results are read back with fromUnixyPath. It has no
// state, so one instance may be shared by any number of threads (the current directory and the
// environment read by temp_directory_path are process-wide).
#pragma once

#include "filesystem/base_filesystem.h"

namespace orvane::filesystem {

class posix_filesystem : public base_filesystem {
 public:
  posix_filesystem() = default;

  // The composites with the same names stay visible beside the overrides.
  using base_filesystem::absolute_path;
  using base_filesystem::file_size;

  bool exists(path const& p, std::error_code& ec) const override;
  file_status status(path const& p, std::error_code& ec) const override;
  file_status symlink_status(path const& p, std::error_code& ec) const override;
  std::uint64_t file_size(path const& p, std::error_code& ec) const override;
  path read_symlink(path const& p, std::error_code& ec) const override;
  bool is_writable(path const& p, std::error_code& ec) const override;
  std::unique_ptr<base_directory> open_directory(path const& p, std::error_code& ec) const override;
  space_info space(path const& p, std::error_code& ec) const override;
  bool resize(path const& p, std::uint64_t size, std::error_code& ec) const override;
  path temp_directory_path(std::error_code& ec) const override;
  path getcwd(std::error_code& ec) const override;
  bool chdir(path const& p, std::error_code& ec) const override;
  path absolute_path(path const& p, std::error_code& ec) const override;
  bool mkdir(path const& p, std::error_code& ec) const override;
  bool rmdir(path const& p, std::error_code& ec) const override;
  bool rename(path const& from, path const& to, std::error_code& ec) const override;
  bool symlink(path const& link, path const& target, std::error_code& ec) const override;
  bool exchange(path const& a, path const& b, std::error_code& ec) const override;
  bool hard_link(path const& existing, path const& link, std::error_code& ec) const override;
  bool clone_file(path const& from, path const& to, std::error_code& ec) const override;
  bool set_executable(path const& p, bool executable, std::error_code& ec) const override;
  file_time last_write_time(path const& p, std::error_code& ec) const override;
  file_handle create_file(path const& p, std::error_code& ec) const override;
  bool name_limits(path const& p, std::uint64_t& nameMax, std::uint64_t& pathMax, std::error_code& ec) const override;
  file_handle open_file(path const& p, char const* mode, std::error_code& ec) const override;
  std::uint64_t file_size(file_handle const& file, std::error_code& ec) const override;
  bool close_file(file_handle& file, std::error_code& ec) const override;
  bool read_file(file_handle const& file, std::string& out, std::size_t count, std::error_code& ec) const override;
  bool write_file(file_handle const& file, void const* data, std::size_t length, std::error_code& ec) const override;
  bool read_regular_file(path const& p, std::uint64_t limit, std::string& out, std::error_code& ec) const override;
  bool set_file_pointer(file_handle const& file, std::uint64_t offset, std::error_code& ec) const override;
  bool remove_impl(path const& p, std::error_code& ec) const override;
  bool sync(path const& p, std::error_code& ec) const override;
  bool sync_filesystem(path const& p, std::error_code& ec) const override;
};

}  // namespace orvane::filesystem
