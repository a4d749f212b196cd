// The three path parsers, their formatters and the path operations on arbitrary text. Checks
// the invariants of parsed paths, the round trips every syntax promises, that the wide parsers
// agree with the narrow ones, that lexically_normal reaches a fixed point, and that the four
// orderings are consistent strict orderings.
#include <utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/path.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::printable;
using orvane::filesystem::path;

// Each component is quoted on its own and followed by a space, so empty components and components
// with spaces stay visible: root "/" with a and b gives `root "/" components ["a" "b" ]`.
std::string describe(path const& p) {
  std::string out = "root " + printable(p.root) + " components [";
  for (auto const& component : p.components) out += printable(component) + " ";
  return out + "]";
}

// Used as the message argument of FUZZ_CHECK, which evaluates it only when the condition fails, so
// passing checks never pay for formatting the path.
std::string context(std::string_view what, std::string_view input, path const& p) {
  return std::string(what) + " for input " + printable(input) + ", path " + describe(p);
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Components of a parsed path: never empty, never ".", never holding a separator.
void checkComponents(path const& p, std::string_view separators, std::string_view input) {
  // ".." is allowed here, because parsing keeps it and only lexically_normal resolves it. Callers
  // pass the separators of their syntax: "/" for Unixy and abstract text, both slashes for Windows
  // text.
  for (auto const& component : p.components) {
    FUZZ_CHECK(!component.empty() && component != ".", context("empty or \".\" component", input, p));
    for (char separator : separators)
      FUZZ_CHECK(!contains(component, separator), context("separator in component", input, p));
  }
}

void checkUnixy(std::string_view input) {
  path const p = path::fromUnixyPath(input);
  FUZZ_CHECK(p.root.empty() || p.root == "/", context("Unixy root", input, p));
  checkComponents(p, "/", input);
  // Round trips compare parsed paths and not texts: a parsed path holds no empty or "." component,
  // so a text such as "a//./b" has no way to come back byte for byte.
  FUZZ_CHECK(path::fromUnixyPath(p.toUnixyPath()) == p, context("Unixy round trip", input, p));
  FUZZ_CHECK(path::fromAbstractPath(p.toAbstractPath()) == p, context("abstract form of a Unixy path", input, p));

  // Written in Windows syntax it reads back the same unless a component holds a backslash or the
  // first component of a relative path looks like a drive.
  bool const backslash = std::any_of(p.components.begin(), p.components.end(),
                                     [](std::string_view component) { return contains(component, '\\'); });
  // Looks only at the second character, so "1:" counts as a drive as much as "c:" does. The Unixy
  // text "c:/x" is a relative path with the components "c:" and "x", whose Windows form would
  // start with a drive.
  bool const looksLikeDrive =
      p.root.empty() && !p.components.empty() && p.components.front().size() >= 2 && p.components.front()[1] == ':';
  if (!backslash && !looksLikeDrive) {
    FUZZ_CHECK(path::fromWindowsPath(p.toWindowsPath()) == p, context("Windows form of a Unixy path", input, p));
  }
}

void checkWindows(std::string_view input) {
  path const p = path::fromWindowsPath(input);
  // The literal is two backslashes. For a root of one character only the length is checked, not
  // which character it is.
  FUZZ_CHECK(p.root.empty() || p.root.size() == 1 || p.root == "\\\\", context("Windows root", input, p));
  checkComponents(p, "/\\", input);
  // A relative path can still begin with a component such as "c:x"; written out, that text would
  // start like a drive and read back as a different path, so it is left out of the round trip.
  bool const looksLikeDrive =
      p.root.empty() && !p.components.empty() && p.components.front().size() >= 2 && p.components.front()[1] == ':';
  if (!looksLikeDrive)
    FUZZ_CHECK(path::fromWindowsPath(p.toWindowsPath()) == p, context("Windows round trip", input, p));
  FUZZ_CHECK(path::fromAbstractPath(p.toAbstractPath()) == p, context("abstract form of a Windows path", input, p));
  path const unixy = path::fromUnixyPath(p.toUnixyPath());
  // Unixy syntax has a single root, so whichever Windows root the path had comes back as "/",
  // while the components must survive unchanged.
  FUZZ_CHECK(unixy.components == p.components && unixy.root == (p.root.empty() ? "" : "/"),
             context("Unixy form of a Windows path", input, p));
}

void checkAbstract(std::string_view input) {
  path const p = path::fromAbstractPath(input);
  // The root is either exactly "/" or a text without any slash, which includes the empty root of a
  // relative path.
  FUZZ_CHECK(p.root == "/" || !contains(p.root, '/'), context("abstract root", input, p));
  checkComponents(p, "/", input);
  FUZZ_CHECK(path::fromAbstractPath(p.toAbstractPath()) == p, context("abstract round trip", input, p));
  FUZZ_CHECK(p.empty() == p.toAbstractPath().empty(), context("empty abstract form", input, p));
}

// lexically_normal: no ".", ".." only as a leading run and never below a root, a fixed point.
void checkNormal(path const& p, std::string_view input) {
  path const normal = p.lexically_normal();
  FUZZ_CHECK(normal.root == p.root, context("lexically_normal changed the root", input, p));
  // Set at the first ordinary name; a ".." after that fails. "../../a" is a valid normal form,
  // "a/.." is not, and under a root even a leading ".." fails.
  bool pastLeadingParents = false;
  for (auto const& component : normal.components) {
    FUZZ_CHECK(component != ".", context("\".\" left by lexically_normal", input, p));
    if (component == "..") {
      FUZZ_CHECK(!pastLeadingParents, context("\"..\" after a name in lexically_normal", input, p));
      FUZZ_CHECK(normal.root.empty(), context("\"..\" below a root in lexically_normal", input, p));
    } else {
      pastLeadingParents = true;
    }
  }
  FUZZ_CHECK(normal.lexically_normal() == normal, context("lexically_normal is not a fixed point", input, p));
  FUZZ_CHECK(normal.components.size() <= p.components.size(), context("lexically_normal grew the path", input, p));
}

// `other` and `otherText` come from the same half of the input: `other` is the path parsed from
// `otherText` in the syntax that also produced `p`. The text joins below parse `otherText` again
// in their own syntax.
void checkOperations(path const& p, path const& other, std::string_view otherText, std::size_t count,
                     std::string_view input) {
  std::string_view const name = p.filename();
  // Without components the filename is the root itself, so "/" is its own filename and the empty
  // path has an empty one.
  FUZZ_CHECK(name == (p.components.empty() ? std::string_view(p.root) : p.components.back()),
             context("filename", input, p));
  FUZZ_CHECK(p.stem() + p.extension() == name, context("stem + extension", input, p));
  // The stem may not be empty when there is an extension, so a name like ".profile", whose only
  // dot comes first, has no extension.
  FUZZ_CHECK(p.extension().empty() || (p.extension()[0] == '.' && !p.stem().empty()), context("extension", input, p));

  path const parent = p.parent_path();
  // The parent of a bare root is the empty path, not the root again, so climbing from "/a" goes to
  // "/" and then ends at the empty path.
  if (p.components.empty()) {
    FUZZ_CHECK(parent.empty(), context("parent of a path without components", input, p));
  } else {
    // The size comparison must come before std::equal, which reads as many elements from
    // p.components as the parent has.
    FUZZ_CHECK(parent.root == p.root && parent.components.size() + 1 == p.components.size() &&
                   std::equal(parent.components.begin(), parent.components.end(), p.components.begin()),
               context("parent_path", input, p));
  }

  path erased = p;
  erased.erase_first_n(count);
  // Any count above 0 also removes the root: erasing 2 from "/a/b/c" leaves the relative path "c",
  // while erasing 0 leaves the path rooted.
  if (count == 0) {
    FUZZ_CHECK(erased == p, context("erase_first_n(0)", input, p));
  } else {
    // std::min keeps the unsigned subtraction from wrapping: a count of 5 on 3 components keeps 0.
    std::size_t const kept = p.components.size() - std::min(count, p.components.size());
    FUZZ_CHECK(erased.root.empty() && erased.components.size() == kept &&
                   std::equal(erased.components.begin(), erased.components.end(),
                              std::prev(p.components.end(), static_cast<std::ptrdiff_t>(kept))),
               context("erase_first_n", input, p));
  }

  path joined = p / other;
  // A rooted right-hand side replaces the left one entirely; a relative one keeps the left root
  // and adds its components.
  if (!other.root.empty()) {
    FUZZ_CHECK(joined == other, context("joining a rooted path", input, p));
  } else {
    FUZZ_CHECK(joined.root == p.root && joined.components.size() == p.components.size() + other.components.size(),
               context("joining a relative path", input, p));
  }
  // The operators read a text differently: `/` parses it as Unixy syntax, `/=` as abstract syntax,
  // so the same text may give two different results.
  FUZZ_CHECK(p / otherText == p / path::fromUnixyPath(otherText), context("joining a Unixy text", input, p));
  path appended = p;
  appended /= otherText;
  FUZZ_CHECK(appended == p / path::fromAbstractPath(otherText), context("appending an abstract text", input, p));

  std::ostringstream out;
  out << p;
  std::string const unixy = p.toUnixyPath();
  // Only a space brings the single quotes; other white space does not.
  FUZZ_CHECK(out.str() == (contains(unixy, ' ') ? "'" + unixy + "'" : unixy), context("operator<<", input, p));
}

// Each wide character is one UTF-16 code unit: the wide parser must agree with the narrow one
// on the UTF-8 conversion, and refuse exactly what the conversion refuses.
void checkWide(std::string_view input) {
  std::u16string units;
  std::wstring wide;
  // Two bytes make one unit, low byte first: 0x41 0x00 gives 0x0041, "A". An odd last byte is
  // dropped. The casts to unsigned char stop a low byte of 0x80 or more from being sign-extended
  // over the high byte.
  for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
    char16_t const unit =
        static_cast<char16_t>(static_cast<unsigned char>(input[i]) | (static_cast<unsigned char>(input[i + 1]) << 8));
    units.push_back(unit);
    wide.push_back(static_cast<wchar_t>(unit));
  }
  std::string narrow;
  bool convertible = true;
  try {
    utf8::utf16to8(units.begin(), units.end(), std::back_inserter(narrow));
  } catch (utf8::exception const&) {
    // Reached for an unpaired surrogate such as a lone 0xD800. `narrow` may then hold a partial
    // conversion, which is never compared, since the parser must throw as well.
    convertible = false;
  }
  using Parser = path (*)(std::wstring_view);
  using NarrowParser = path (*)(std::string_view);
  // The member types select the overload: the same name, such as &path::fromUnixyPath, resolves to
  // the wide function for the first member and to the narrow one for the second.
  struct Pair {
    Parser wideParser;
    NarrowParser narrowParser;
  };
  Pair const parsers[] = {{&path::fromUnixyPath, &path::fromUnixyPath},
                          {&path::fromWindowsPath, &path::fromWindowsPath},
                          {&path::fromAbstractPath, &path::fromAbstractPath}};
  for (auto const& [wideParser, narrowParser] : parsers) {
    bool threw = false;
    path parsed;
    try {
      parsed = wideParser(wide);
    } catch (utf8::exception const&) {
      threw = true;
    }
    FUZZ_CHECK(threw == !convertible, "wide parser and UTF-16 conversion disagree on " + printable(input));
    if (!threw) FUZZ_CHECK(parsed == narrowParser(narrow), "wide and narrow parsers disagree on " + printable(input));
  }
}

// compare, operator<=> and the three ordering objects on every pair and triple of `paths`.
void checkOrderings(std::vector<path> const& paths, std::string_view input) {
  std::string const where = " for input " + printable(input);
  orvane::filesystem::fast_path_compare const fast;
  orvane::filesystem::longest_path_first const longest;
  orvane::filesystem::shortest_path_first const shortest;
  for (auto const& a : paths) {
    FUZZ_CHECK(!fast(a, a) && !longest(a, a) && !shortest(a, a), "an ordering is not irreflexive" + where);
    for (auto const& b : paths) {
      int const ab = a.compare(b);
      // compare must return exactly -1, 0 or 1, not just a value of the right sign.
      FUZZ_CHECK(ab >= -1 && ab <= 1 && ab == -b.compare(a), "compare is not antisymmetric" + where);
      FUZZ_CHECK((ab == 0) == (a == b), "compare 0 differs from equality" + where);
      FUZZ_CHECK((a < b) == (ab < 0), "operator< differs from compare" + where);
      FUZZ_CHECK(!(fast(a, b) && fast(b, a)), "fast_path_compare is not asymmetric" + where);
      // Unequal paths never tie, so a set or map ordered by one of these objects keeps every
      // distinct path as its own key.
      FUZZ_CHECK(fast(a, b) || fast(b, a) || a == b, "fast_path_compare ties different paths" + where);
      FUZZ_CHECK(longest(a, b) || longest(b, a) || a == b, "longest_path_first ties different paths" + where);
      FUZZ_CHECK(shortest(a, b) || shortest(b, a) || a == b, "shortest_path_first ties different paths" + where);
      // The number of components decides first, and the root does not count: "z" comes before
      // "a/b" in the fast and shortest orderings and after it in the longest.
      if (a.components.size() != b.components.size()) {
        bool const fewer = a.components.size() < b.components.size();
        FUZZ_CHECK(fast(a, b) == fewer && shortest(a, b) == fewer && longest(a, b) == !fewer,
                   "component count does not decide" + where);
      } else {
        // With equal counts longest_path_first also sorts upward by compare, so it is not the
        // reverse of shortest_path_first. The fast ordering may break such ties in its own way and
        // is therefore not tested here.
        FUZZ_CHECK(shortest(a, b) == (ab < 0) && longest(a, b) == (ab < 0),
                   "equal counts not decided by compare" + where);
      }
      // Transitivity is tested for compare and the fast ordering only; the other two are already
      // tied to the component count and compare by the checks above.
      for (auto const& c : paths) {
        if (a.compare(b) < 0 && b.compare(c) < 0) FUZZ_CHECK(a.compare(c) < 0, "compare is not transitive" + where);
        if (fast(a, b) && fast(b, c)) FUZZ_CHECK(fast(a, c), "fast_path_compare is not transitive" + where);
      }
    }
  }
}

}  // namespace

// The four syntax checks take the whole input, line feeds included; the later checks work on parts
// of it. A failed check aborts inside fail, so returning means that everything held.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  checkUnixy(input);
  checkWindows(input);
  checkAbstract(input);
  checkWide(input);

  // A second text after the first line feed, for joins and orderings; the last byte, for counts.
  std::size_t const split = input.find('\n');
  std::string_view const first = input.substr(0, split);
  // The case without a line feed needs its own branch: npos + 1 wraps to 0, and substr(0) would
  // return the whole input as the second text.
  std::string_view const second = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  // The last byte also remains part of the text. Counts run from 0 to 7, so they often exceed the
  // number of components.
  std::size_t const count = size == 0 ? 0 : data[size - 1] % 8;

  std::vector<path> paths;
  for (std::string_view text : {first, second}) {
    // The order matters below: indices 0 to 2 hold the first text as Unixy, Windows and abstract
    // path, 3 to 5 the second text in the same order.
    paths.push_back(path::fromUnixyPath(text));
    paths.push_back(path::fromWindowsPath(text));
    paths.push_back(path::fromAbstractPath(text));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    checkNormal(paths[i], input);
    // Three places on is the other text in the same syntax: path 1 is joined with path 4, and path
    // 4 wraps round to path 1.
    checkOperations(paths[i], paths[(i + 3) % paths.size()], i < 3 ? second : first, count, input);
  }
  // A constructed path may hold "." and empty components, which lexically_normal must also take.
  std::vector<std::string> raw;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= first.size(); ++i) {
    // The loop runs one step past the last character to store the final piece, and the size test
    // comes first to keep first[i] in range. "a,,." gives "a", "" and "."; an empty text gives one
    // empty component.
    if (i == first.size() || first[i] == ',') {
      raw.emplace_back(first.substr(start, i - start));
      start = i + 1;
    }
  }
  path const constructed(raw.begin(), raw.end(), count % 2 == 0 ? "" : "/");
  path const normal = constructed.lexically_normal();
  FUZZ_CHECK(std::none_of(normal.components.begin(), normal.components.end(),
                          [](std::string_view component) { return component == "."; }),
             "\".\" left by lexically_normal of a constructed path for " + printable(input));
  FUZZ_CHECK(normal.lexically_normal() == normal, "lexically_normal of a constructed path is not a fixed point");

  // These two bring the list to eight paths, so the orderings also meet components that no parser
  // produces.
  paths.push_back(constructed);
  paths.push_back(normal);
  checkOrderings(paths, input);
  return 0;
}
