#include "filesystem/path.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>

#include <utf8.h>

namespace orvane::filesystem {
namespace {

// Calls visit(component) for each component of text[pos...] split at any character of
// `separators`; empty components and "." are dropped.
template <class Visit>
void forEachPart(std::string_view text, std::size_t pos, std::string_view separators, Visit visit) {
  while (pos < text.size()) {
    pos = text.find_first_not_of(separators, pos);
    if (pos == std::string_view::npos) return;
    std::size_t end = text.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view const component = text.substr(pos, end - pos);
    if (component != ".") visit(component);
    pos = end;
  }
}

// Appends the components of text[pos...]; the list grows once.
void splitInto(component_list& out, std::string_view text, std::size_t pos, std::string_view separators) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  forEachPart(text, pos, separators, [&](std::string_view component) {
    ++count;
    bytes += component.size();
  });
  if (count == 0) return;
  out.reserve(count, bytes);
  forEachPart(text, pos, separators, [&](std::string_view component) { out.push_back(component); });
}

std::string join(component_list const& components, char separator) {
  std::string out;
  bool first = true;
  for (std::string_view const component : components) {
    if (!first) out += separator;
    out += component;
    first = false;
  }
  return out;
}

// Lexicographic on unsigned bytes, a proper prefix first: -1, 0 or 1.
int compareBytes(std::string_view a, std::string_view b) {
  // char_traits<char>::compare is memcmp-based (unsigned).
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
  // The checked conversion throws on an unpaired surrogate, so the wide overloads can throw on
  // malformed text, while the narrow ones take their bytes as they come.
  utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

}  // namespace

path path::fromWindowsPath(std::string_view text) {
  path result;
  if (text.empty()) return result;
  std::size_t start = 0;
  // The root keeps the drive letter without its colon, and no separator has to follow: "C:a" and
  // "C:\a" give the same path.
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
    // A lone slash must be caught here, as the general case would take the empty text after it for
    // the root.
    if (text.size() == 1) {
      result.root = "/";
      return result;
    }
    std::size_t const next = text.find('/', 1);
    // The first segment names the root, so "/C/a" has root C and component a. A second slash right
    // after the first means that the root is "/" itself, which is how toAbstractPath() writes it:
    // "///usr/b" reads back as root "/" with usr and b.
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
  // A bare drive stays "C:", and the separator appears only before a first component.
  if (!components.empty()) out += '\\';
  return out + join(components, '\\');
}

std::string path::toUnixyPath() const {
  if (root.empty()) return components.empty() ? std::string(".") : join(components, '/');
  // Any root is written as a single slash, so a drive letter is lost: C:\a becomes /a and does not
  // read back as the same path.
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
  result.components.append(other.components);
  return result;
}

path path::operator/(std::string_view text) const { return *this / fromUnixyPath(text); }

path& path::operator/=(std::string_view text) {
  path other = fromAbstractPath(text);
  if (!other.root.empty()) {
    *this = std::move(other);
  } else {
    components.append(other.components);
  }
  return *this;
}

path path::parent_path() const {
  if (components.empty()) return path();
  return path(components.begin(), std::prev(components.end()), root);
}

void path::erase_first_n(std::size_t n) {
  if (n == 0) return;
  components.erase_first(n);
  root.clear();
}

path path::lexically_normal() const {
  auto const special = [](std::string_view c) { return c == "." || c == ".."; };
  if (std::none_of(components.begin(), components.end(), special)) return *this;
  // A stack of the kept components: "." is dropped and ".." takes the component before it, unless
  // that is a ".." too.
  path result({}, root);
  auto& c = result.components;
  for (std::string_view const component : components) {
    if (component == ".") continue;
    if (component == ".." && !c.empty() && c.back() != "..") {
      c.pop_back();
    } else {
      c.push_back(component);
    }
  }
  if (!result.root.empty()) {
    auto const firstKept = std::find_if(c.begin(), c.end(), [](std::string_view s) { return s != ".."; });
    c.erase_first(firstKept.index());
  }
  return result;
}

std::string path::stem() const {
  std::string_view const name = filename();
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string path::extension() const {
  std::string_view const name = filename();
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string();
  return std::string(name.substr(dot));
}

int path::compare(path const& other) const {
  if (int const c = compareBytes(root, other.root); c != 0) return c;
  return components.compare(other.components);
}

std::ostream& operator<<(std::ostream& out, path const& p) {
  std::string const text = p.toUnixyPath();
  // Quoted so that a name with spaces reads as one item in a message; quotes within the text are
  // not escaped.
  if (text.find(' ') != std::string::npos) return out << '\'' << text << '\'';
  return out << text;
}

bool fast_path_compare::operator()(path const& a, path const& b) const {
  std::size_t const count = a.components.size();
  std::size_t const otherCount = b.components.size();
  if (count != otherCount) return count < otherCount;
  if (int const c = a.components.compare_from_back(b.components); c != 0) return c < 0;
  return compareBytes(a.root, b.root) < 0;
}

bool longest_path_first::operator()(path const& a, path const& b) const {
  // Depth decides first, so everything below a folder comes before the folder itself, as deleting
  // in sequence requires.
  if (a.components.size() != b.components.size()) return a.components.size() > b.components.size();
  return a.compare(b) < 0;
}

bool shortest_path_first::operator()(path const& a, path const& b) const {
  // The reverse by depth: a folder comes before everything below it, as creating in sequence
  // requires.
  if (a.components.size() != b.components.size()) return a.components.size() < b.components.size();
  return a.compare(b) < 0;
}

}  // namespace orvane::filesystem
