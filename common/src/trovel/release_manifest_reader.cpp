#include "trovel/release_manifest_reader.h"

#include <cstddef>
#include <string>
#include <utility>

#include "reflection/json.h"

namespace trovel {

namespace {

// A scanner over the few shapes a well-formed manifest has. Any other shape stops it (false),
// and the caller falls back to the whole-document reader. Over pieces, it holds a window of the
// text: what follows the current token's start, extended one piece at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text(text) {}
  Scanner(manifest_text& pieces, bool consume) : pieces(&pieces), consume(consume) {}

  void skipSpace() {
    for (;; ++at) {
      mark = at;
      if (!available()) return;
      char const c = text[at];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    }
  }

  bool take(char expected) {
    skipSpace();
    if (!available() || text[at] != expected) return false;
    ++at;
    return true;
  }

  bool atEnd() {
    skipSpace();
    return !available();
  }

  // A string without escapes or control characters: its bytes are its value.
  bool plainString(std::string& out) {
    if (!take('"')) return false;
    // `mark` stays on the opening quote while the window moves.
    while (available() && text[at] != '"') {
      auto const c = static_cast<unsigned char>(text[at]);
      if (c == '\\' || c < 0x20) return false;
      ++at;
    }
    if (!available()) return false;
    out.assign(text.substr(mark + 1, at - mark - 1));
    ++at;
    return true;
  }

  // The text of one object value, its braces matched outside strings; valid until the next call.
  // Comments (which the whole-document reader accepts) are not followed.
  bool objectSpan(std::string_view& out) {
    skipSpace();
    if (!available() || text[at] != '{') return false;
    int depth = 0;
    bool inString = false;
    for (; available(); ++at) {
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
          out = text.substr(mark, at - mark);
          return true;
        }
      }
    }
    return false;
  }

 private:
  // Whether there is a byte at `at`, taking in pieces as needed.
  bool available() {
    while (at >= text.size()) {
      if (!nextPiece()) return false;
    }
    return true;
  }

  // Drops the window before `mark` and appends the next piece; false when there is none.
  bool nextPiece() {
    if (pieces == nullptr || next >= pieces->pieces().size()) return false;
    window.erase(0, mark);
    at -= mark;
    mark = 0;
    std::string& piece = pieces->pieces()[next++];
    window += piece;
    if (consume) std::string().swap(piece);
    text = window;
    return true;
  }

  std::string_view text;
  std::size_t at = 0;
  std::size_t mark = 0;  // where the current token starts; the window keeps it
  manifest_text* pieces = nullptr;
  bool consume = false;
  std::size_t next = 0;
  std::string window;
};

// One entry's value bound to its record; false on any problem.
bool bindEntry(std::string_view span, SourceEntry& entry) {
  reflection::json::ParseRootContext context("ProductManifest.json");
  Json::Value value = reflection::json::valueFromString(span, context);
  if (context.hasErrors()) return false;
  reflection::json::deserialize(entry, value, context);
  return !context.hasErrors();
}

// Visits every entry in text order; false when the scanner gives up, an entry does not bind or
// `visit` answers false.
template <class Visit>
bool readEntries(Scanner& scanner, Visit&& visit) {
  std::string key;
  if (!scanner.take('{') || !scanner.plainString(key) || key != "files" || !scanner.take(':') || !scanner.take('{')) {
    return false;
  }
  if (!scanner.take('}')) {
    do {
      std::string_view span;
      if (!scanner.plainString(key) || !scanner.take(':') || !scanner.objectSpan(span)) return false;
      SourceEntry entry;
      if (!bindEntry(span, entry) || !visit(key, entry)) return false;
    } while (scanner.take(','));
    if (!scanner.take('}')) return false;
  }
  return scanner.take('}') && scanner.atEnd();
}

}  // namespace

std::optional<ReleaseManifest> readReleaseManifestByEntry(std::string_view text) {
  Scanner scanner(text);
  ReleaseManifest manifest;
  bool const read = readEntries(scanner, [&manifest](std::string const& key, SourceEntry& entry) {
    return manifest.files.try_emplace(key, std::move(entry)).second;
  });
  if (!read) return std::nullopt;
  return manifest;
}

bool readSortedReleaseManifestEntries(manifest_text& text, bool consume, ReleaseManifestVisitor const& visit) {
  Scanner scanner(text, consume);
  std::string previous;
  bool first = true;
  return readEntries(scanner, [&](std::string const& key, SourceEntry& entry) {
    if (!first && !(previous < key)) return false;
    first = false;
    previous = key;
    return visit(key, entry);
  });
}

}  // namespace trovel
