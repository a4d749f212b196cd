#include "trovel/manifest_text.h"

#include <algorithm>
#include <utility>

namespace trovel {

manifest_text::manifest_text(std::string_view text, std::size_t pieceBytes_)
    : pieceBytes(std::max<std::size_t>(1, pieceBytes_)) {
  append(text);
}

void manifest_text::append(std::string_view more) {
  bytes += more.size();
  while (!more.empty()) {
    if (parts.empty() || parts.back().size() >= pieceBytes) {
      parts.emplace_back();
      // Reserved once, so a piece never grows by doubling past its size.
      parts.back().reserve(std::min(pieceBytes, std::max(more.size(), std::size_t{4096})));
    }
    std::string& last = parts.back();
    std::size_t const taken = std::min(more.size(), pieceBytes - last.size());
    if (last.capacity() < last.size() + taken) last.reserve(pieceBytes);
    last.append(more.substr(0, taken));
    more.remove_prefix(taken);
  }
}

void manifest_text::clear() {
  parts.clear();
  parts.shrink_to_fit();
  bytes = 0;
}

std::string manifest_text::takeWhole() {
  std::string whole;
  whole.reserve(bytes);
  for (std::string& part : parts) {
    whole += part;
    std::string().swap(part);
  }
  clear();
  return whole;
}

}  // namespace trovel
