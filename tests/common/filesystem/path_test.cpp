#include "filesystem/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <utf8.h>

namespace orvane::filesystem {
namespace {

using Components = std::vector<std::string>;

// Two strings and nothing else: a path is the key of the release maps, whose nodes it sizes.
static_assert(sizeof(path) == 2 * sizeof(std::string));

// The texts of a component list, to compare with an expected vector.
Components texts(component_list const& list) { return Components(list.begin(), list.end()); }

enum class Syntax { windows, unixy, abstract };

path parse(Syntax syntax, std::string const& text) {
  switch (syntax) {
    case Syntax::windows:
      return path::fromWindowsPath(text);
    case Syntax::unixy:
      return path::fromUnixyPath(text);
    case Syntax::abstract:
      return path::fromAbstractPath(text);
  }
  return path();
}

// One input with the root and components it must parse to, and the text the same path must give in
// each of the three forms, not just the one it was read from.
struct ParseCase {
  Syntax syntax;
  std::string input;
  std::string root;
  Components components;
  std::string windows;
  std::string unixy;
  std::string abstract;
};

TEST(PathTest, ParsesAndFormatsTheThreeSyntaxes) {
  ParseCase const cases[] = {
      {Syntax::unixy, "", "", {}, ".", ".", ""},
      {Syntax::unixy,
       "/usr//local/./bin/",
       "/",
       {"usr", "local", "bin"},
       "/:\\usr\\local\\bin",
       "/usr/local/bin",
       "///usr/local/bin"},
      {Syntax::unixy, "a\\b", "", {"a\\b"}, "a\\b", "a\\b", "a\\b"},
      {Syntax::unixy, "./../a/", "", {"..", "a"}, "..\\a", "../a", "../a"},
      {Syntax::unixy, "/", "/", {}, "/:", "/", "//"},
      {Syntax::windows, "a\\b", "", {"a", "b"}, "a\\b", "a/b", "a/b"},
      {Syntax::windows,
       "D:\\Program Files/x",
       "D",
       {"Program Files", "x"},
       "D:\\Program Files\\x",
       "/Program Files/x",
       "/D/Program Files/x"},
      {Syntax::windows, "D:", "D", {}, "D:", "/", "/D"},
      {Syntax::windows, "D:\\", "D", {}, "D:", "/", "/D"},
      {Syntax::windows, "D:x", "D", {"x"}, "D:\\x", "/x", "/D/x"},
      {Syntax::windows,
       "\\\\server\\share\\f",
       "\\\\",
       {"server", "share", "f"},
       "\\\\server\\share\\f",
       "/server/share/f",
       "/\\\\/server/share/f"},
      {Syntax::windows, "\\foo", "", {"foo"}, "foo", "foo", "foo"},
      {Syntax::windows, "/foo/./bar//", "", {"foo", "bar"}, "foo\\bar", "foo/bar", "foo/bar"},
      {Syntax::windows, "", "", {}, ".", ".", ""},
      {Syntax::abstract, "/D/foo", "D", {"foo"}, "D:\\foo", "/foo", "/D/foo"},
      {Syntax::abstract, "/foo", "foo", {}, "foo:", "/", "/foo"},
      {Syntax::abstract, "//usr/bin", "/", {"usr", "bin"}, "/:\\usr\\bin", "/usr/bin", "///usr/bin"},
      {Syntax::abstract, "///usr/bin", "/", {"usr", "bin"}, "/:\\usr\\bin", "/usr/bin", "///usr/bin"},
      {Syntax::abstract, "/", "/", {}, "/:", "/", "//"},
      {Syntax::abstract, "rel/./x/", "", {"rel", "x"}, "rel\\x", "rel/x", "rel/x"},
      {Syntax::abstract, "", "", {}, ".", ".", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE("input [" + c.input + "] syntax " + std::to_string(static_cast<int>(c.syntax)));
    path const p = parse(c.syntax, c.input);
    EXPECT_EQ(p.root, c.root);
    EXPECT_EQ(texts(p.components), c.components);
    EXPECT_EQ(p.toWindowsPath(), c.windows);
    EXPECT_EQ(p.toUnixyPath(), c.unixy);
    EXPECT_EQ(p.toAbstractPath(), c.abstract);
  }
}

// Only root and component names that the other forms would lose make this worth checking: {"x"}
// under D is /x in Unixy text, and the single component a\b would be split when read as Windows
// text.
TEST(PathTest, AbstractFormReadsBackAsTheSamePath) {
  path const cases[] = {
      path(),
      path({"a"}, ""),
      path({"usr", "bin"}, "/"),
      path({}, "/"),
      path({"x", "y z"}, "D"),
      path({}, "D"),
      path({"server", "share"}, "\\\\"),
      path({"..", "a\\b"}, ""),
      path({"a"}, "root name"),
  };
  for (auto const& p : cases) {
    SCOPED_TRACE("abstract [" + p.toAbstractPath() + "]");
    path const back = path::fromAbstractPath(p.toAbstractPath());
    EXPECT_EQ(back.root, p.root);
    EXPECT_EQ(back.components, p.components);
  }
}

TEST(PathTest, WideParsersConvertUtf16) {
  // "Grüße/日本" with "語" as a surrogate-free BMP character and U+1F600 as a surrogate pair.
  std::wstring const wide = L"/Gr\u00fc\u00dfe/\u65e5\u672c\u8a9e/" + std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)};
  path const p = path::fromUnixyPath(wide);
  EXPECT_EQ(p.root, "/");
  EXPECT_EQ(texts(p.components), (Components{"Gr\xc3\xbc\xc3\x9f"
                                             "e",
                                             "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x98\x80"}));

  path const w = path::fromWindowsPath(std::wstring(L"C:\\a\\b"));
  EXPECT_EQ(w.root, "C");
  EXPECT_EQ(texts(w.components), (Components{"a", "b"}));

  path const a = path::fromAbstractPath(std::wstring(L"/D/x"));
  EXPECT_EQ(a.root, "D");
  EXPECT_EQ(texts(a.components), (Components{"x"}));
}

TEST(PathTest, WideParsersRejectWhatIsNoUtf16) {
  std::wstring const bad[] = {
      std::wstring{L'a', wchar_t(0xD83D)},                // lead surrogate at the end
      std::wstring{wchar_t(0xDE00), L'a'},                // lone trail surrogate
      std::wstring{wchar_t(0xD83D), L'a', L'b'},          // lead surrogate without trail
      std::wstring{L'a', static_cast<wchar_t>(0x1F600)},  // no UTF-16 code unit at all
  };
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_THROW((void)path::fromUnixyPath(bad[i]), utf8::invalid_utf16);
    EXPECT_THROW((void)path::fromWindowsPath(bad[i]), utf8::invalid_utf16);
    EXPECT_THROW((void)path::fromAbstractPath(bad[i]), utf8::invalid_utf16);
  }
}

TEST(PathTest, Composition) {
  path const base = path::fromUnixyPath("/a/b");
  struct Case {
    std::string name;
    path result;
    std::string root;
    Components components;
  };
  path appended = base;
  appended /= "c/d";
  path rootedAbstract = base;
  rootedAbstract /= "/x";
  path doubleSlash = base;
  doubleSlash /= "//x";
  Case const cases[] = {
      {"join relative path", base / path({"c", "d"}, ""), "/", {"a", "b", "c", "d"}},
      {"join rooted path", base / path({"z"}, "D"), "D", {"z"}},
      {"join unixy text", base / "c//d/.", "/", {"a", "b", "c", "d"}},
      {"join unixy rooted text", base / "/x", "/", {"x"}},
      {"join empty text", base / "", "/", {"a", "b"}},
      {"append abstract text", appended, "/", {"a", "b", "c", "d"}},
      {"append abstract rooted text", rootedAbstract, "x", {}},
      {"append abstract posix root", doubleSlash, "/", {"x"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.root, c.root);
    EXPECT_EQ(texts(c.result.components), c.components);
  }
}

TEST(PathTest, ParentAndEraseFirstN) {
  struct Case {
    std::string input;
    std::string parent;  // Unixy text; "." is the empty path
    bool parentEmpty;
  };
  Case const cases[] = {
      {"/", ".", true}, {"/a", "/", false}, {"a", ".", true}, {"/a/b/c", "/a/b", false}, {"a/b", "a", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input);
    path const parent = path::fromUnixyPath(c.input).parent_path();
    EXPECT_EQ(parent.toUnixyPath(), c.parent);
    EXPECT_EQ(parent.empty(), c.parentEmpty);
  }

  struct EraseCase {
    std::size_t n;
    std::string root;
    Components components;
  };
  EraseCase const erases[] = {
      {0, "/", {"a", "b", "d"}}, {1, "", {"b", "d"}}, {2, "", {"d"}}, {3, "", {}}, {5, "", {}},
  };
  for (auto const& c : erases) {
    SCOPED_TRACE("n=" + std::to_string(c.n));
    path p = path::fromUnixyPath("/a/b/d");
    p.erase_first_n(c.n);
    EXPECT_EQ(p.root, c.root);
    EXPECT_EQ(texts(p.components), c.components);
  }
}

TEST(PathTest, LexicallyNormal) {
  struct Case {
    path input;
    std::string expected;  // Unixy text
    bool expectEmpty;
  };
  // A ".." cancels the name before it. With nothing left to cancel it is dropped below a root but
  // kept in a relative path: a/b/../../.. ends as "..". Rows with "." components use the
  // constructor, since the parsers drop them.
  Case const cases[] = {
      {path::fromUnixyPath("/../a"), "/a", false},
      {path::fromUnixyPath("/../../a/.."), "/", false},
      {path::fromUnixyPath("../../a/b/../d"), "../../a/d", false},
      {path::fromUnixyPath("a/b/../../.."), "..", false},
      {path::fromUnixyPath("a/b/../../d"), "d", false},
      {path::fromUnixyPath("a/.."), ".", true},
      {path::fromUnixyPath("a/../../b"), "../b", false},
      {path({"a", ".", "b", "."}, ""), "a/b", false},
      {path({".", ".."}, ""), "..", false},
      {path({"x", "..", ".."}, "D"), "/", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input.toAbstractPath());
    path const normal = c.input.lexically_normal();
    EXPECT_EQ(normal.toUnixyPath(), c.expected);
    EXPECT_EQ(normal.empty(), c.expectEmpty);
    // The Unixy text can't tell D from /, so the root is compared separately.
    EXPECT_EQ(normal.root, c.input.root);
  }
}

TEST(PathTest, StemAndExtension) {
  struct Case {
    path input;
    std::string stem;
    std::string extension;
  };
  // The last dot of the last component splits the name, so archive.tar.gz gives .gz, and the dot
  // in a.b/c does not count. A leading dot starts no extension. Without components the root serves
  // as the stem.
  Case const cases[] = {
      {path::fromUnixyPath("dir/archive.tar.gz"), "archive.tar", ".gz"},
      {path::fromUnixyPath(".profile"), ".profile", ""},
      {path::fromUnixyPath("README"), "README", ""},
      {path::fromUnixyPath("a.b/c"), "c", ""},
      {path::fromUnixyPath("name."), "name", "."},
      {path({}, "D"), "D", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input.toAbstractPath());
    EXPECT_EQ(c.input.stem(), c.stem);
    EXPECT_EQ(c.input.extension(), c.extension);
  }
}

// Each row: `first` orders strictly before `second` under the named ordering.
struct OrderCase {
  std::string ordering;
  path first;
  path second;
};

// A name other than the first three selects shortest_path_first.
bool ordersBefore(std::string const& ordering, path const& a, path const& b) {
  if (ordering == "compare") return a.compare(b) < 0;
  if (ordering == "fast") return fast_path_compare()(a, b);
  if (ordering == "longest") return longest_path_first()(a, b);
  return shortest_path_first()(a, b);
}

TEST(PathTest, Orderings) {
  auto u = [](char const* text) { return path::fromUnixyPath(text); };
  // compare looks at the root first, with "" before / before D, and then at the components from
  // the front. fast puts fewer components first and then looks at the last one, so x/b comes
  // before a/d. longest and shortest go by the number of components and settle ties from the
  // front, so shortest has a/d before b/a where fast has the reverse. Bytes count as unsigned: as
  // signed char, 0xC3 would be -61 and sort before 0x7F.
  OrderCase const cases[] = {
      {"compare", u("a"), u("/a")},
      {"compare", u("/a"), u("/a/b")},
      {"compare", u("/a/b"), u("/b")},
      {"compare", path({"x"}, "/"), path({"a"}, "D")},
      {"compare", u("a/ab"), u("a/b")},
      {"compare", u("a/\x7f"), u("a/\xc3\xa9")},  // bytes compare unsigned
      {"fast", u("z"), u("a/b")},
      {"fast", u("x/b"), u("a/d")},
      {"fast", u("a"), u("/a")},
      {"fast", u("b/a"), u("a/d")},
      {"fast", u("q/\x7f"), u("a/\xc3\xa9")},
      {"longest", u("/a/b/c"), u("/a/b")},
      {"longest", u("/a/b"), u("/a/d")},
      {"longest", u("a"), u("/b")},
      {"shortest", u("/a/b"), u("/a/b/c")},
      {"shortest", u("/a/b"), u("/a/d")},
      {"shortest", u("a/d"), u("b/a")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.ordering + ": " + c.first.toAbstractPath() + " before " + c.second.toAbstractPath());
    EXPECT_TRUE(ordersBefore(c.ordering, c.first, c.second));
    EXPECT_FALSE(ordersBefore(c.ordering, c.second, c.first));
    EXPECT_FALSE(ordersBefore(c.ordering, c.first, c.first));
  }
  EXPECT_EQ(u("/a/b").compare(u("/a/b")), 0);
  EXPECT_EQ(u("/a/b").compare(u("/a/c")), -1);
  EXPECT_EQ(u("/a/c").compare(u("/a/b")), 1);
  EXPECT_TRUE(u("a") < u("/a"));
  EXPECT_TRUE(u("/a/b") == path({"a", "b"}, "/"));
}

// The orderings must be strict weak orderings: sorting agrees with pairwise comparison and
// equal elements are exactly the equal paths.
TEST(PathTest, OrderingsSortConsistently) {
  std::vector<path> paths;
  for (char const* root : {"", "/", "D"}) {
    for (char const* a : {"a", "b", "\xc3\xa9"}) {
      paths.push_back(path({a}, root));
      for (char const* b : {"a", "b"}) {
        paths.push_back(path({a, b}, root));
        paths.push_back(path({b, a, "c"}, root));
      }
    }
  }
  auto check = [&](std::string const& name, auto less) {
    SCOPED_TRACE(name);
    std::vector<path> sorted = paths;
    std::sort(sorted.begin(), sorted.end(), less);
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
      EXPECT_FALSE(less(sorted[i + 1], sorted[i]))
          << sorted[i].toAbstractPath() << " / " << sorted[i + 1].toAbstractPath();
    }
    for (auto const& a : paths) {
      for (auto const& b : paths) {
        bool const equivalent = !less(a, b) && !less(b, a);
        EXPECT_EQ(equivalent, a == b) << a.toAbstractPath() << " / " << b.toAbstractPath();
      }
    }
  };
  check("compare", [](path const& a, path const& b) { return a.compare(b) < 0; });
  check("fast", fast_path_compare());
  check("longest", longest_path_first());
  check("shortest", shortest_path_first());
}

// A parent has fewer components than its children, so going through the sorted list reaches a
// folder before anything in it. That is also why z comes before a/b.
TEST(PathTest, ShortestPathFirstPutsParentsBeforeChildren) {
  std::vector<path> dirs = {path::fromUnixyPath("a/b/c"), path::fromUnixyPath("z"), path::fromUnixyPath("a/b"),
                            path::fromUnixyPath("a"), path::fromUnixyPath("b/a")};
  std::sort(dirs.begin(), dirs.end(), shortest_path_first());
  std::vector<std::string> order;
  for (auto const& d : dirs) order.push_back(d.toUnixyPath());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "z", "a/b", "b/a", "a/b/c"}));
}

TEST(PathTest, StreamInsertionQuotesTextWithSpaces) {
  struct Case {
    path input;
    std::string written;
  };
  // The Unixy text is what gets written, so the drive of D:\a b is not shown. A space anywhere in
  // it brings the quotes.
  Case const cases[] = {
      {path::fromUnixyPath("/Applications/My App"), "'/Applications/My App'"},
      {path::fromUnixyPath("/tmp/x"), "/tmp/x"},
      {path(), "."},
      {path::fromWindowsPath("D:\\a b"), "'/a b'"},
  };
  for (auto const& c : cases) {
    std::ostringstream out;
    out << c.input;
    EXPECT_EQ(out.str(), c.written);
  }
}

}  // namespace
}  // namespace orvane::filesystem
