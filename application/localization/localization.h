// Translations of the user-facing messages for one locale. The catalogs are gettext-style JSON
// files compiled into the program (embedded_catalogs.h); message ids are the English texts, and
// "<game>" in a result is replaced by the product name.
//
// Thread safety: the translations are filled by the constructor and only read afterwards, so
// localize() may be called from several threads at once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "reflection/reflection.h"

// "locale_data" of a catalog: message id -> translations, the first one used.
struct LocaleData {
  REFLECT_FIELD((std::map<std::string, std::vector<std::string>>), messages);
};

// One catalog file.
struct LocalizationFile {
  REFLECT_FIELD(std::string, domain);
  REFLECT_FIELD(LocaleData, locale_data);
};

class Localization {
 public:
  // Loads "<localeName>.json" from the embedded catalogs. Never fails: a missing catalog is
  // logged at Error, a broken one at Debug, and either leaves no translation.
  explicit Localization(std::string const& localeName);

  // The translation of `text` (line feeds in it are looked up as spaces) with "<game>"
  // replaced; `text` itself, with the replacement, when there is no translation (logged at
  // Error).
  [[nodiscard]] std::string localize(std::string const& text) const;

 private:
  std::map<std::string, std::string> translations;
};
