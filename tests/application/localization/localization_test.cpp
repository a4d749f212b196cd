/*
 * Checks lookups against the embedded catalogs: the translation, the replacement of <game>, and
 * what comes back when a locale or a text is not found. Each case compares both the returned text
 * and the log lines. The place where the CapturedLog is created matters: built before the
 * Localization it also sees the constructor's messages, built after it only those of the lookups.
 */
#include "application/localization/localization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/captured_log.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::CapturedLog;

// The question as the catalogs use it for an id, with spaces only.
std::string const kUninstall =
    "You are about to uninstall the Ashgrove Launcher. Would you like to uninstall the game too? Your saved game "
    "data will not be removed.";
// The same question with a line feed after "too?", which is what the en-US catalog returns.
std::string const kUninstallBroken =
    "You are about to uninstall the Ashgrove Launcher. Would you like to uninstall the game too?\nYour saved game "
    "data will not be removed.";

// An Error line of localization.cpp ending in `message`.
testing::Matcher<std::string> errorLine(std::string const& message) {
  // Fixes the start, the source name and the end of the line, and leaves open what stands between
  // them.
  return testing::AllOf(testing::StartsWith("[Error: "), HasSubstr(": localization("), EndsWith(")] " + message));
}

TEST(Localization, TranslatesAndReplacesThePlaceholder) {
  struct Case {
    char const* locale;
    std::string text;
    std::string expected;
  };
  Case const cases[] = {
      {"en-US", "<game> Launcher", "Stonewick Launcher"},
      {"en-US", "Unable to download <game>. Please try again later.",
       "Unable to download Stonewick. Please try again later."},
      {"en-US",
       "Unable to start the <game> Runtime Environment. This is most likely caused by a corruption. Please "
       "try to reinstall <game>.",
       "Unable to start the Stonewick Runtime Environment. This is most likely caused by a corruption. Please try "
       "to reinstall Stonewick."},
      // The catalog's line break, whether the caller wrote the id with or without one.
      {"en-US", kUninstall, kUninstallBroken},
      {"en-US", kUninstallBroken, kUninstallBroken},
      {"en-GB", "Unable to initialize the network library.", "Unable to initialise the network library."},
      {"de-DE", "Unable to update the <game> Native Launcher.",
       "Der native Stonewick-Launcher konnte nicht aktualisiert werden."},
      {"de-CH", "Unable to download <game>. Please try again later.",
       "Stonewick konnte nicht heruntergeladen werden. Bitte versuche es später erneut."},
      {"fr-FR", "Unable to initialize the network library.", "Impossible d’initialiser la bibliothèque réseau."},
      {"ja-JP", "<game> Launcher Uninstaller", "Stonewick Launcher アンインストーラー"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
    CapturedLog log;
    // Built after the log, so a complaint while the catalog is loaded fails the case too.
    Localization const localization(c.locale);
    EXPECT_EQ(localization.localize(c.text), c.expected);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST(Localization, LocaleWithoutCatalogLogsAndFallsBackToEnglish) {
  // The name is used as given: no case folding, no '_' for '-'.
  for (char const* locale : {"xx-XX", "en_US", "en-us", "EN-US", ""}) {
    SCOPED_TRACE(locale);
    CapturedLog log;
    Localization const localization(locale);
    // With no catalog the result is the id itself, with the placeholder filled in.
    EXPECT_EQ(localization.localize("<game> Launcher"), "Stonewick Launcher");
    // The first line comes from the constructor, the second from the lookup, so their order is
    // fixed.
    EXPECT_THAT(log.lines(), ElementsAre(errorLine("No locale matching [" + std::string(locale) + ".json] found."),
                                         errorLine("No translation found for \"<game> Launcher\"")));
  }
}

TEST(Localization, UntranslatedTextIsReturnedWithOneErrorPerLookup) {
  struct Case {
    char const* locale;
    std::string text;
    std::string expected;
    // The key as it is logged: <game> is not yet replaced, and line feeds have become spaces.
    std::string loggedKey;
  };
  // Only a complete, lower-case <game> is replaced. In "<gam <game <game>> <GAME>" that is the
  // inner one alone; the unclosed "<game " and the upper-case form stay.
  Case const cases[] = {
      // af-ZA holds only empty strings.
      {"af-ZA", "Unable to download the <game> Runtime Environment.",
       "Unable to download the Stonewick Runtime Environment.", "Unable to download the <game> Runtime Environment."},
      // Line feeds are kept in the text returned, but looked up (and logged) as spaces.
      {"af-ZA", kUninstallBroken, kUninstallBroken, kUninstall},
      // Not a catalog id at all.
      {"en-US", "<game> and <game> again", "Stonewick and Stonewick again", "<game> and <game> again"},
      {"en-US", "<gam <game <game>> <GAME>", "<gam <game Stonewick> <GAME>", "<gam <game <game>> <GAME>"},
      {"en-US", "", "", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
    // Built before the log, so that only the two lookups are captured.
    Localization const localization(c.locale);
    CapturedLog log;
    EXPECT_EQ(localization.localize(c.text), c.expected);
    // The second lookup shows that a miss is not remembered: it returns the same text and logs the
    // same line again.
    EXPECT_EQ(localization.localize(c.text), c.expected);
    auto const expectedLine = errorLine("No translation found for \"" + c.loggedKey + "\"");
    EXPECT_THAT(log.lines(), ElementsAre(expectedLine, expectedLine));
  }
}

}  // namespace
