#include "trovel/release_manifest_reader.h"

#include <cstddef>
#include <string>
#include <utility>

#include "reflection/json.h"

namespace trovel {

namespace {

// A scanner over the few shapes a well-formed manifest has. Any other shape stops it (false),
// and the caller falls back to the whole-document reader.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text(text) {}

  void skipSpace() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }

  bool take(char expected) {
    skipSpace();
    if (at >= text.size() || text[at] != expected) return false;
    ++at;
    return true;
  }

  bool peek(char expected) {
    skipSpace();
    return at < text.size() && text[at] == expected;
  }

  bool atEnd() {
    skipSpace();
    return at == text.size();
  }

  // A string without escapes or control characters: its bytes are its value.
  bool plainString(std::string& out) {
    if (!take('"')) return false;
    std::size_t const start = at;
    while (at < text.size() && text[at] != '"') {
      auto const c = static_cast<unsigned char>(text[at]);
      if (c == '\\' || c < 0x20) return false;
      ++at;
    }
    if (at == text.size()) return false;
    out.assign(text.substr(start, at - start));
    ++at;
    return true;
  }

  // The text of one object value, its braces matched outside strings. Comments (which the
  // whole-document reader accepts) are not followed.
  bool objectSpan(std::string_view& out) {
    skipSpace();
    if (at >= text.size() || text[at] != '{') return false;
    std::size_t const start = at;
    int depth = 0;
    bool inString = false;
    for (; at < text.size(); ++at) {
      char const c = text[at];
      if (inString) {
        if (c == '\\') {
          ++at;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '/') {
        return false;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++at;
          out = text.substr(start, at - start);
          return true;
        }
      }
    }
    return false;
  }

 private:
  std::string_view text;
  std::size_t at = 0;
};

// One entry's value bound to its record; false on any problem.
bool bindEntry(std::string_view span, SourceEntry& entry) {
  reflection::json::ParseRootContext context("ProductManifest.json");
  Json::Value value = reflection::json::valueFromString(span, context);
  if (context.hasErrors()) return false;
  reflection::json::deserialize(entry, value, context);
  return !context.hasErrors();
}

}  // namespace

std::optional<ReleaseManifest> readReleaseManifestByEntry(std::string_view text) {
  Scanner scanner(text);
  std::string key;
  if (!scanner.take('{') || !scanner.plainString(key) || key != "files" || !scanner.take(':') || !scanner.take('{')) {
    return std::nullopt;
  }
  ReleaseManifest manifest;
  if (!scanner.take('}')) {
    do {
      std::string_view span;
      if (!scanner.plainString(key) || !scanner.take(':') || !scanner.objectSpan(span)) return std::nullopt;
      auto const [entry, added] = manifest.files.try_emplace(std::move(key));
      if (!added || !bindEntry(span, entry->second)) return std::nullopt;
    } while (scanner.take(','));
    if (!scanner.take('}')) return std::nullopt;
  }
  if (!scanner.take('}') || !scanner.atEnd()) return std::nullopt;
  return manifest;
}

}  // namespace trovel
