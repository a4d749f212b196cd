// The locale catalogs compiled into the program: a read-only table from file name
// ("de-DE.json") to the file's bytes, generated at build time from the JSON files beside this
// header. Immutable data; safe to read from any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace localization {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// Every catalog, sorted by file name.
std::span<EmbeddedFile const> embeddedCatalogs();

// The bytes of the catalog named exactly `name` (case-sensitive); nullopt when there is none.
std::optional<std::string_view> findEmbeddedCatalog(std::string_view name);

}  // namespace localization
