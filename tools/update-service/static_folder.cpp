/*
 * Turns a request path into a regular file below the root, and a range request into the slice of
 * that file to send. The path is first split and filtered as text, then resolved on disk and
 * checked there. The size found that way is what the range arithmetic clamps to.
 */
#include "tools/update-service/static_folder.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace update_service {

namespace fs_ = orvane::filesystem;

Resolution StaticFolder::resolve(std::string const& requestPath) const {
  // Starts as 404, so every early return below except the 403 one means not found.
  Resolution result;
  fs_::path relative;
  std::size_t start = 0;
  // Empty components are dropped, so "/a//b/" gives a and b; the last pass leaves start at size +
  // 1, which ends the loop.
  while (start <= requestPath.size()) {
    std::size_t end = requestPath.find('/', start);
    if (end == std::string::npos) end = requestPath.size();
    std::string const component = requestPath.substr(start, end - start);
    if (component == "..") {
      result.status = 403;
      return result;
    }
    if (component.find('\0') != std::string::npos) return result;
    if (!component.empty() && component != ".") relative.components.push_back(component);
    start = end + 1;
  }
  if (relative.components.empty()) return result;

  std::error_code ec;
  // Every link on the way is followed here, so the subtree check sees where the file really is.
  fs_::path const file = fs.canonical(root / relative, ec);
  if (ec || !fs.is_in_subtree(root, file, ec) || ec) return result;
  fs_::file_status const status = fs.status(file, ec);
  if (ec || status.type != fs_::file_type::regular) return result;
  std::uint64_t const size = fs.file_size(file, ec);
  if (ec || size == std::numeric_limits<std::uint64_t>::max()) return result;
  result.status = 200;
  result.file = file;
  result.size = size;
  return result;
}

RangeAnswer answerRanges(std::vector<std::pair<long long, long long>> const& ranges, std::uint64_t size) {
  RangeAnswer whole{200, 0, size};
  // Several ranges would need a multipart answer; a server may send the whole file instead.
  if (ranges.size() != 1) return whole;
  auto const [first, last] = ranges.front();
  RangeAnswer const unsatisfiable{416, 0, 0};
  if (first < 0) {
    // The last `last` bytes.
    if (last <= 0 || size == 0) return unsatisfiable;
    // Asking for the last 500 bytes of a 200-byte file gives count 200 from offset 0.
    std::uint64_t const count = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
    return {206, size - count, count};
  }
  // Also catches size 0, so size - 1 below cannot wrap.
  if (static_cast<std::uint64_t>(first) >= size) return unsatisfiable;
  std::uint64_t end = size - 1;
  if (last >= 0) {
    if (last < first) return whole;  // not a valid range: ignored
    end = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size - 1);
  }
  // Both ends are inclusive: (5, 9) of 10 bytes has length 9 - 5 + 1 = 5.
  return {206, static_cast<std::uint64_t>(first), end - static_cast<std::uint64_t>(first) + 1};
}

std::string contentType(fs_::path const& file) {
  std::string_view const name = file.filename();
  bool const json = name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
  return json ? "application/json" : "application/octet-stream";
}

}  // namespace update_service
