#include "filesystem/path.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>

#include <utf8.h>

namespace orvane::filesystem {
namespace {

// Appends the components of text[pos...] split at any character of `separators`; empty
// components and "." are dropped.
void splitInto(std::vector<std::string>& out, std::string_view text, std::size_t pos, std::string_view separators) {
  while (pos < text.size()) {
    pos = text.find_first_not_of(separators, pos);
    if (pos == std::string_view::npos) return;
    std::size_t end = text.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view component = text.substr(pos, end - pos);
    if (component != ".") out.emplace_back(component);
    pos = end;
  }
}

std::string join(std::vector<std::string> const& components, char separator) {
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i != 0) out += separator;
    out += components[i];
  }
  return out;
}

// Lexicographic on unsigned bytes, a proper prefix first: -1, 0 or 1.
int compareBytes(std::string const& a, std::string const& b) {
  // std::string::compare uses char_traits<char>::compare, which is memcmp-based (unsigned).
  int const c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string toUtf8(std::wstring_view text) {
  // A wide character stands for one UTF-16 code unit; a larger value is none, and masking it to
  // 16 bits would silently name another file.
  for (wchar_t const c : text) {
    if (static_cast<std::uint32_t>(c) > 0xFFFF) throw utf8::invalid_utf16(static_cast<std::uint16_t>(c));
  }
  std::string out;
  utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

}  // namespace

path path::fromWindowsPath(std::string_view text) {
  path result;
  if (text.empty()) return result;
  std::size_t start = 0;
  if (text.size() >= 2 && text[1] == ':') {
    result.root = std::string(1, text[0]);
    start = 2;
  } else if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    result.root = "\\\\";
    start = 2;
  }
  splitInto(result.components, text, start, "\\/");
  return result;
}

path path::fromUnixyPath(std::string_view text) {
  path result;
  if (text.empty()) return result;
  std::size_t start = 0;
  if (text[0] == '/') {
    result.root = "/";
    start = 1;
  }
  splitInto(result.components, text, start, "/");
  return result;
}

path path::fromAbstractPath(std::string_view text) {
  path result;
  if (text.empty()) return result;
  std::size_t start = 0;
  if (text[0] == '/') {
    if (text.size() == 1) {
      result.root = "/";
      return result;
    }
    std::size_t const next = text.find('/', 1);
    if (next == 1) {
      result.root = "/";
      start = 1;
    } else {
      std::size_t const end = next == std::string_view::npos ? text.size() : next;
      result.root = std::string(text.substr(1, end - 1));
      start = end;
    }
  }
  splitInto(result.components, text, start, "/");
  return result;
}

path path::fromWindowsPath(std::wstring_view text) { return fromWindowsPath(toUtf8(text)); }
path path::fromUnixyPath(std::wstring_view text) { return fromUnixyPath(toUtf8(text)); }
path path::fromAbstractPath(std::wstring_view text) { return fromAbstractPath(toUtf8(text)); }

std::string path::toWindowsPath() const {
  if (root.empty()) return components.empty() ? std::string(".") : join(components, '\\');
  if (root == "\\\\") return root + join(components, '\\');
  std::string out = root + ":";
  if (!components.empty()) out += '\\';
  return out + join(components, '\\');
}

std::string path::toUnixyPath() const {
  if (root.empty()) return components.empty() ? std::string(".") : join(components, '/');
  return "/" + join(components, '/');
}

std::string path::toAbstractPath() const {
  std::string out;
  if (!root.empty()) {
    out = "/" + root;
    if (!components.empty()) out += '/';
  }
  return out + join(components, '/');
}

path path::operator/(path const& other) const {
  if (!other.root.empty()) return other;
  path result = *this;
  result.components.insert(result.components.end(), other.components.begin(), other.components.end());
  return result;
}

path path::operator/(std::string_view text) const { return *this / fromUnixyPath(text); }

path& path::operator/=(std::string_view text) {
  path other = fromAbstractPath(text);
  if (!other.root.empty()) {
    *this = std::move(other);
  } else {
    components.insert(components.end(), std::make_move_iterator(other.components.begin()),
                      std::make_move_iterator(other.components.end()));
  }
  return *this;
}

path path::parent_path() const {
  if (components.empty()) return path();
  return path(components.begin(), components.end() - 1, root);
}

void path::erase_first_n(std::size_t n) {
  if (n == 0) return;
  components.erase(components.begin(),
                   components.begin() + static_cast<std::ptrdiff_t>(std::min(n, components.size())));
  root.clear();
}

path path::lexically_normal() const {
  path result = *this;
  auto& c = result.components;
  std::size_t i = 0;
  while (i < c.size()) {
    if (c[i] == ".") {
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (c[i] == ".." && i > 0 && c[i - 1] != "..") {
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(i - 1), c.begin() + static_cast<std::ptrdiff_t>(i + 1));
      --i;
    } else {
      ++i;
    }
  }
  if (!result.root.empty()) {
    auto const firstKept = std::find_if(c.begin(), c.end(), [](std::string const& s) { return s != ".."; });
    c.erase(c.begin(), firstKept);
  }
  return result;
}

std::string path::stem() const {
  std::string const& name = filename();
  std::size_t const dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string path::extension() const {
  std::string const& name = filename();
  std::size_t const dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  return name.substr(dot);
}

int path::compare(path const& other) const {
  if (int const c = compareBytes(root, other.root); c != 0) return c;
  std::size_t const n = std::min(components.size(), other.components.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int const c = compareBytes(components[i], other.components[i]); c != 0) return c;
  }
  if (components.size() == other.components.size()) return 0;
  return components.size() < other.components.size() ? -1 : 1;
}

std::ostream& operator<<(std::ostream& out, path const& p) {
  std::string const text = p.toUnixyPath();
  if (text.find(' ') != std::string::npos) return out << '\'' << text << '\'';
  return out << text;
}

bool fast_path_compare::operator()(path const& a, path const& b) const {
  if (a.components.size() != b.components.size()) return a.components.size() < b.components.size();
  for (std::size_t i = a.components.size(); i-- > 0;) {
    if (int const c = compareBytes(a.components[i], b.components[i]); c != 0) return c < 0;
  }
  return compareBytes(a.root, b.root) < 0;
}

bool longest_path_first::operator()(path const& a, path const& b) const {
  if (a.components.size() != b.components.size()) return a.components.size() > b.components.size();
  return a.compare(b) < 0;
}

bool shortest_path_first::operator()(path const& a, path const& b) const {
  if (a.components.size() != b.components.size()) return a.components.size() < b.components.size();
  return a.compare(b) < 0;
}

}  // namespace orvane::filesystem
