/*
 * Collects the raw preference entries from the environment as views, then converts them in order
 * until one has no language or region. With LANGUAGE set to "de_AT:fr:en_US" the result is just
 * "de-AT".
 */
#include "platform/languages.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace orvane::platform {
namespace {

std::string_view environment(char const* name) {
  char const* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// "de_AT.UTF-8@euro" -> "de-AT"; nothing when the language or the region is missing.
std::optional<std::string> languageAndRegion(std::string_view entry) {
  // Cutting the codeset off first keeps its hyphen from passing for the separator: "C.UTF-8"
  // becomes "C", which is then rejected.
  entry = entry.substr(0, entry.find_first_of(".@"));
  std::size_t const separator = entry.find_first_of("_-");
  if (separator == std::string_view::npos || separator == 0 || separator + 1 == entry.size()) return std::nullopt;
  return std::string(entry.substr(0, separator)) + "-" + std::string(entry.substr(separator + 1));
}

std::vector<std::string_view> preferenceEntries() {
  std::vector<std::string_view> entries;
  if (std::string_view list = environment("LANGUAGE"); !list.empty()) {
    while (true) {
      std::size_t const colon = list.find(':');
      // Without a further colon, `colon` is npos and substr takes the whole rest. Empty entries
      // are kept, so "de_AT::en_US" ends at the gap in getOSLanguages().
      entries.push_back(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    return entries;
  }
  for (char const* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (std::string_view value = environment(name); !value.empty()) {
      entries.push_back(value);
      break;
    }
  }
  return entries;
}

}  // namespace

std::vector<std::string> getOSLanguages() {
  std::vector<std::string> languages;
  for (std::string_view const entry : preferenceEntries()) {
    auto identifier = languageAndRegion(entry);
    if (!identifier) break;
    languages.push_back(std::move(*identifier));
  }
  return languages;
}

}  // namespace orvane::platform
