// The system's own path value: a root text plus an ordered list of component texts, read from
// and written to three string syntaxes (Windows, Unixy and the abstract stored form).
// A path is a plain value and never touches the file system. Distinct objects may be used from
// different threads freely; one object is not synchronised.
#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "filesystem/component_list.h"

namespace orvane::filesystem {

class path {
 public:
  // Never holds an empty string or "." when produced by a parser; ".." may occur. One string
  // holds them all, so a path is two strings: a map keyed by paths allocates a node and, for all
  // but the shortest paths, one buffer per key.
  component_list components;
  // Empty for a relative path; "/" (POSIX), a drive letter without colon, "\\\\" (UNC) or, from
  // the abstract syntax, the first element of an absolute path.
  std::string root;

  // The empty path.
  path() = default;
  // Takes the components and the root as they are, without checking.
  path(component_list components, std::string root) : components(std::move(components)), root(std::move(root)) {}
  template <class Iterator>
  path(Iterator first, Iterator last, std::string root) : components(first, last), root(std::move(root)) {}

  // Parsers of the three syntaxes; they cannot fail.
  static path fromWindowsPath(std::string_view text);
  static path fromUnixyPath(std::string_view text);
  static path fromAbstractPath(std::string_view text);
  // Wide overloads: each wide character is one UTF-16 code unit. Throw utf8::invalid_utf16 on an
  // unpaired surrogate or on a value that is no UTF-16 code unit.
  static path fromWindowsPath(std::wstring_view text);
  static path fromUnixyPath(std::wstring_view text);
  static path fromAbstractPath(std::wstring_view text);

  // "." for the empty path.
  std::string toWindowsPath() const;
  // "." for the empty path; any root is written as "/".
  std::string toUnixyPath() const;
  // The empty string for the empty path; the root "/" is written as "//".
  std::string toAbstractPath() const;

  bool empty() const { return root.empty() && components.empty(); }
  // The last component, or the root when there is none; a view into this path.
  std::string_view filename() const { return components.empty() ? std::string_view(root) : components.back(); }

  // A rooted `other` replaces this path; otherwise its components are appended.
  path operator/(path const& other) const;
  // `text` is read as a Unixy path.
  path operator/(std::string_view text) const;
  // `text` is read as an abstract path; a parsed root replaces this path entirely.
  path& operator/=(std::string_view text);

  // Same root, all components but the last; the empty path when there are no components.
  path parent_path() const;
  // Drops the first n components and the root (n > 0); n == 0 changes nothing.
  void erase_first_n(std::size_t n);
  // Removes "." and "name/.." pairs; ".." directly below a root is dropped. May be empty.
  path lexically_normal() const;
  // Split of the file name at its last '.', unless that '.' is its first character.
  std::string stem() const;
  std::string extension() const;

  // -1, 0 or 1: roots first, then components pairwise, then the shorter list first (bytes
  // compared unsigned).
  int compare(path const& other) const;

  friend bool operator==(path const& a, path const& b) { return a.root == b.root && a.components == b.components; }
  friend std::strong_ordering operator<=>(path const& a, path const& b) { return a.compare(b) <=> 0; }
};

// Writes toUnixyPath(), between single quotes when it contains a space.
std::ostream& operator<<(std::ostream& out, path const& p);

// Fewer components first; equal counts compare components from the last one back, then roots.
// Most comparisons end at the count or the file name.
struct fast_path_compare {
  bool operator()(path const& a, path const& b) const;
};

// More components first; equal counts by compare().
struct longest_path_first {
  bool operator()(path const& a, path const& b) const;
};

// Fewer components first (a parent before its children); equal counts by compare().
struct shortest_path_first {
  bool operator()(path const& a, path const& b) const;
};

}  // namespace orvane::filesystem
