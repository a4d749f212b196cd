/*
 * Checks how the list of preferred languages is read from the locale variables. Each row sets all
 * four variables, so the locale of the machine has no influence, and compares the complete list
 * including its order. The rows cover which variable wins, how one identifier is cut down to
 * language and region, and where a list ends.
 */
#include "platform/languages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace {

using Env = std::optional<std::string>;
using Languages = std::vector<std::string>;

// The variables are listed in order of precedence. Empty braces mean that a variable is not set,
// which differs from an empty string only in how it is written: both fall through to the next
// variable.
struct LanguageCase {
  char const* name;
  Env language;
  Env lcAll;
  Env lcMessages;
  Env lang;
  Languages expected;
};

// "ca_ES.UTF-8@valencia" loses codeset and modifier and becomes "ca-ES". A nonempty variable
// decides even when it yields nothing: LC_ALL "fr" has no region, so the list is empty and LANG is
// not consulted. In LANGUAGE, such an entry ends the list but keeps what came before.
TEST(OSLanguages, ReadsTheLocaleEnvironmentInOrderOfPrecedence) {
  LanguageCase const cases[] = {
      {"LANG with codeset", {}, {}, {}, "de_AT.UTF-8", {"de-AT"}},
      {"modifier dropped", {}, {}, {}, "sr_RS@latin", {"sr-RS"}},
      {"codeset and modifier dropped", {}, {}, {}, "ca_ES.UTF-8@valencia", {"ca-ES"}},
      {"LC_ALL before LC_MESSAGES and LANG", {}, "pt_BR.UTF-8", "fr_FR", "de_DE", {"pt-BR"}},
      {"LC_MESSAGES before LANG", {}, {}, "fr_CA", "de_DE", {"fr-CA"}},
      {"empty LC_ALL is skipped", {}, "", {}, "it_IT", {"it-IT"}},
      {"LANGUAGE list", "en_US:en_GB:de_DE", "pt_BR", {}, "it_IT", {"en-US", "en-GB", "de-DE"}},
      {"LANGUAGE stops at an entry without region", "en_GB:fr:de_DE", {}, {}, {}, {"en-GB"}},
      {"first preference without region gives nothing", "fr:en_GB", {}, {}, "de_DE", {}},
      {"empty LANGUAGE entry stops the walk", "en_GB::de_DE", {}, {}, {}, {"en-GB"}},
      {"empty LANGUAGE falls back", "", {}, {}, "nl_BE.UTF-8", {"nl-BE"}},
      {"hyphenated identifier", "en-GB", {}, {}, {}, {"en-GB"}},
      {"C locale", {}, {}, {}, "C.UTF-8", {}},
      {"POSIX locale", {}, "POSIX", {}, "de_DE", {}},
      {"a set but regionless LC_ALL hides LANG", {}, "fr", {}, "de_DE", {}},
      {"missing language", {}, {}, {}, "_AT", {}},
      {"missing region", {}, {}, {}, "de_.UTF-8", {}},
      {"nothing set", {}, {}, {}, {}, {}},
  };
  for (auto const& c : cases) {
    testing_support::ScopedEnv env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lcAll);
    env.set("LC_MESSAGES", c.lcMessages);
    env.set("LANG", c.lang);
    EXPECT_EQ(orvane::platform::getOSLanguages(), c.expected) << c.name;
  }
}

}  // namespace
