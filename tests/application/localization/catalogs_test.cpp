// The embedded catalogs themselves: the full set, each readable by the JSON binding, each with
// exactly the message ids the program knows, and translations that keep the placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "application/localization/embedded_catalogs.h"
#include "application/localization/localization.h"
#include "reflection/json.h"
#include "support/captured_log.h"

namespace {

// The ids are the English texts themselves, with <game> as the placeholder. Their order matters:
// the tests below address the uninstall question by its position, kMessageIds[10], so a new id
// must not be inserted before it.
std::vector<std::string> const kMessageIds = {
    "Unable to download <game>. Please try again later.",
    "Unable to download the <game> Native Launcher.",
    "Unable to update the <game> Game Launcher.",
    "Unable to download the <game> Runtime Environment.",
    "Unable to update the <game> Runtime Environment.",
    "Unable to update the <game> Native Launcher.",
    "Unable to relaunch the Stonewick bootstrap.",
    "Unable to start the <game> Runtime Environment. This is most likely caused by a corruption. Please try to "
    "reinstall <game>.",
    "Unable to start <game>, if you are running from a dmg, please drag to Applications and try again.",
    "Unable to initialize the network library.",
    "You are about to uninstall the Ashgrove Launcher. Would you like to uninstall the game too? Your saved game "
    "data will not be removed.",
    "<game> Launcher Uninstaller",
    "<game> Launcher",
};

// The catalog names without ".json", in the exact spelling that the lookup needs. A catalog that
// is added or removed has to be changed here and in the count checked below.
std::vector<std::string> const kLocales = {
    "af-ZA", "ar-SA",   "ast-ES", "az-AZ", "ba-RU",  "bar",    "be-BY",  "bg-BG",   "br-FR",  "brb",    "bs-BA",
    "ca-ES", "cs-CZ",   "cy-GB",  "da-DK", "de-AT",  "de-CH",  "de-DE",  "el-GR",   "en-AU",  "en-CA",  "en-GB",
    "en-NZ", "en-PT",   "en-UD",  "en-US", "enp",    "enws",   "eo-UY",  "es-AR",   "es-CL",  "es-EC",  "es-ES",
    "es-MX", "es-UY",   "es-VE",  "esan",  "et-EE",  "eu-ES",  "fa-IR",  "fi-FI",   "fil-PH", "fo-FO",  "fr-CA",
    "fr-FR", "fra-DE",  "fy-NL",  "ga-IE", "gd-GB",  "gl-ES",  "got-DE", "gv-IM",   "haw-US", "he-IL",  "hi-IN",
    "hr-HR", "hu-HU",   "hy-AM",  "id-ID", "ig-NG",  "io-EN",  "is-IS",  "isv",     "it-IT",  "ja-JP",  "jbo-EN",
    "ka-GE", "kab-KAB", "kk-KZ",  "kn-IN", "ko-KR",  "ksh",    "kw-GB",  "la-LA",   "lb-LU",  "li-LI",  "lol-US",
    "lt-LT", "lv-LV",   "mi-NZ",  "mk-MK", "mn-MN",  "moh-CA", "ms-MY",  "mt-MT",   "nds-DE", "nl-BE",  "nl-NL",
    "nn-NO", "no-NO",   "nuk",    "oc-FR", "oj-CA",  "ovd",    "pl-PL",  "pt-BR",   "pt-PT",  "qya-AA", "ro-RO",
    "ru-RU", "scn",     "se-NO",  "sk-SK", "sl-SI",  "so-SO",  "sq-AL",  "sr-SP",   "sv-SE",  "swg",    "sxu",
    "szl",   "ta-IN",   "th-TH",  "tl-PH", "tlh-AA", "tr-TR",  "tt-RU",  "tzl-TZL", "uk-UA",  "val-ES", "vec-IT",
    "vi-VN", "yi-DE",   "yo-NG",  "zh-CN", "zh-TW",
};

// Counts matches that do not overlap; used for placeholders and for line feeds. `part` must not be
// empty, or the loop would not advance.
std::size_t count(std::string const& text, std::string const& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(EmbeddedCatalogs, HoldExactlyTheLocaleCatalogs) {
  // Guards the list itself: a name lost both here and from the embedded set would pass the
  // comparison below.
  ASSERT_EQ(kLocales.size(), 126u);
  std::vector<std::string> names;
  for (auto const& file : localization::embeddedCatalogs()) names.emplace_back(file.name);
  std::vector<std::string> expected;
  for (auto const& locale : kLocales) expected.push_back(locale + ".json");
  std::sort(expected.begin(), expected.end());
  // `names` is deliberately compared unsorted, so the embedded catalogs must also come in byte
  // order. There '-' sorts before letters, which puts es-VE before esan.
  EXPECT_EQ(names, expected);

  // The lookup takes the exact file name: another letter case or a missing extension finds
  // nothing.
  EXPECT_TRUE(localization::findEmbeddedCatalog("de-DE.json"));
  EXPECT_FALSE(localization::findEmbeddedCatalog("de-de.json"));
  EXPECT_FALSE(localization::findEmbeddedCatalog("de-DE"));
}

TEST(EmbeddedCatalogs, EachParsesAndHoldsTheMessageIdsWithSoundTranslations) {
  // A set, because the order of the ids inside a catalog does not matter.
  std::set<std::string> const ids(kMessageIds.begin(), kMessageIds.end());
  std::size_t translatedCatalogs = 0;
  for (auto const& catalog : localization::embeddedCatalogs()) {
    SCOPED_TRACE(std::string(catalog.name));
    reflection::json::ParseRootContext context("test");
    LocalizationFile file;
    reflection::json::fromString(file, std::string(catalog.bytes), context);
    // The errors are read only if the assertion fails, so begin() then has an entry to point to.
    ASSERT_FALSE(context.hasErrors()) << context.getErrors().begin()->first << ": "
                                      << context.getErrors().begin()->second;
    EXPECT_EQ(file.domain, "messages");

    std::set<std::string> found;
    bool anyTranslated = false;
    for (auto const& [id, texts] : file.locale_data.messages) {
      found.insert(id);
      // Stops the test before front() could be called on an empty list.
      ASSERT_EQ(texts.size(), 1u) << id;
      std::string const& text = texts.front();
      // An empty text means not translated, which is allowed. It has to be skipped, because it
      // would fail the placeholder count for an id with <game>.
      if (text.empty()) continue;
      anyTranslated = true;
      // A translation must not lose or invent a placeholder, and breaks lines only where the
      // uninstall question does.
      EXPECT_EQ(count(text, "<game>"), count(id, "<game>")) << id << " -> " << text;
      EXPECT_EQ(count(text, "\n"), id == kMessageIds[10] ? 1u : 0u) << id << " -> " << text;
    }
    // Fails for a missing id as well as for one the program does not know.
    EXPECT_EQ(found, ids);
    // One non-empty text is enough for a catalog to count as translated.
    translatedCatalogs += anyTranslated ? 1 : 0;

    // Loading it through Localization logs nothing.
    testing_support::CapturedLog log;
    // Drops the five characters of ".json", so "de-DE.json" is loaded as "de-DE". The log is
    // created first and therefore sees messages from the constructor.
    Localization const localization(std::string(catalog.name.substr(0, catalog.name.size() - 5)));
    EXPECT_TRUE(log.lines().empty());
  }
  // A lower bound, so that further translations do not break the test.
  EXPECT_GE(translatedCatalogs, 39u);
}

TEST(EmbeddedCatalogs, EnglishMapsEachIdToItselfButBreaksTheUninstallQuestion) {
  auto const bytes = localization::findEmbeddedCatalog("en-US.json");
  ASSERT_TRUE(bytes);
  reflection::json::ParseRootContext context("test");
  LocalizationFile file;
  reflection::json::fromString(file, std::string(*bytes), context);
  ASSERT_FALSE(context.hasErrors());
  // With equal sizes and each id matched below, the catalog has no room for an extra entry.
  ASSERT_EQ(file.locale_data.messages.size(), kMessageIds.size());
  for (auto const& id : kMessageIds) {
    std::string expected = id;
    // "too? " is five characters long, so offset 4 is its space. Only that space becomes a line
    // feed, and the rest of the question stays as it is.
    if (id == kMessageIds[10]) expected.replace(expected.find("too? ") + 4, 1, "\n");
    EXPECT_EQ(file.locale_data.messages[id], std::vector<std::string>{expected});
  }
}

}  // namespace
