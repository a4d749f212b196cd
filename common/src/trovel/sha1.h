// The SHA-1 message digest (FIPS 180-4) over text and over files of a base_filesystem.
// A digest is always handed out as 40 lowercase hexadecimal digits. One SHA1 object is used by
// one thread at a time; the static helpers may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::filesystem {
class base_filesystem;
class path;
}  // namespace orvane::filesystem

namespace trovel {

class SHA1 {
 public:
  // Files are read in chunks of this many bytes; no file is held whole in memory.
  static constexpr std::size_t kReadChunk = 65536;

  SHA1();
  // Back to the initial state, dropping everything added so far.
  void reset();

  void update(std::string const& bytes);
  void update(char const* bytes, std::size_t size);
  // Adds the whole content of `file`. Clears ec first; false when the file cannot be opened or
  // a read fails, ec then holding the file system's error. What was read stays added.
  [[nodiscard]] bool update(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                            std::error_code& ec);

  // The digest of everything added since the last reset; resets the object for reuse.
  [[nodiscard]] std::string final();

  [[nodiscard]] static std::string from_string(std::string const& bytes);
  // Absent when reading the file fails (ec says why).
  [[nodiscard]] static std::optional<std::string> from_file(orvane::filesystem::base_filesystem const& fs,
                                                            orvane::filesystem::path const& file, std::error_code& ec);

 private:
  std::uint32_t digest[5];
  std::string buffer;  // fewer than 64 bytes not yet transformed
  std::uint64_t transforms;
};

// True for 40 lowercase hexadecimal digits: the one text form of a digest that every part of
// the engine compares (it also names staged files).
[[nodiscard]] bool isSha1Text(std::string_view text);

}  // namespace trovel
