/*
 * Loads one embedded catalog into a flat map from message id to text and answers lookups from it.
 * The constructor goes from file name to bytes, to a JSON value, to a bound LocalizationFile, and
 * returns early with an empty map if a step fails.
 */
#include "application/localization/localization.h"

#include <algorithm>
#include <string_view>

#include "application/localization/embedded_catalogs.h"
#include "logging/log.h"
#include "reflection/json.h"

namespace {
constexpr std::string_view kLogSource = "application/localization/localization";
constexpr std::string_view kPlaceholder = "<game>";
constexpr std::string_view kProductName = "Stonewick";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is not searched again. With
  // "<game>" at 5 and the nine letters of "Stonewick" put in, it goes on at 14.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
}  // namespace

Localization::Localization(std::string const& localeName) {
  std::string const fileName = localeName + ".json";
  auto const bytes = localization::findEmbeddedCatalog(fileName);
  if (!bytes) {
    LOG_ERROR << "No locale matching [" << fileName << "] found.";
    return;
  }

  reflection::json::ParseRootContext context("test");
  Json::Value value = reflection::json::valueFromString(std::string(*bytes), context);
  LocalizationFile file;
  reflection::json::deserialize(file, value, context);
  // The same context collects parse and binding errors, so one check covers both, and a single
  // error discards the whole catalog.
  if (context.hasErrors()) {
    for (auto const& [location, message] : context.getErrors()) LOG_DEBUG << location << ": " << message;
    return;
  }

  for (auto const& [id, texts] : file.locale_data.messages) {
    // Blank translations are left out, so that localize() falls back to the message id instead of
    // returning an empty text.
    if (!texts.empty() && !texts.front().empty()) translations.emplace(id, texts.front());
  }
}

std::string Localization::localize(std::string const& text) const {
  std::string key = text;
  // Only the lookup key is changed; the fallback returns `text` with its line feeds.
  std::replace(key.begin(), key.end(), '\n', ' ');

  std::string result;
  if (auto const found = translations.find(key); found != translations.end()) {
    result = found->second;
  } else {
    LOG_ERROR << "No translation found for \"" << key << "\"";
    result = text;
  }
  replaceAll(result, kPlaceholder, kProductName);
  return result;
}
