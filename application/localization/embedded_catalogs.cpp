#include "application/localization/embedded_catalogs.h"

#include <algorithm>

namespace localization {

std::optional<std::string_view> findEmbeddedCatalog(std::string_view name) {
  auto const catalogs = embeddedCatalogs();
  auto const found =
      std::find_if(catalogs.begin(), catalogs.end(), [name](EmbeddedFile const& file) { return file.name == name; });
  if (found == catalogs.end()) return std::nullopt;
  return found->bytes;
}

}  // namespace localization
