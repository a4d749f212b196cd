// The user's preferred languages as language-region identifiers ("de-AT"). Reads the
// environment on every call; safe from any thread while no thread changes the environment.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

// The entries of $LANGUAGE (a colon list) or, when it is unset or empty, the first set one of
// $LC_ALL, $LC_MESSAGES and $LANG, each written as language + "-" + region without codeset or
// modifier ("de_AT.UTF-8" gives "de-AT"). The walk stops at the first entry without a language
// or a region, so a first preference such as "fr" or "C" gives an empty list. On macOS the
// entries are [NSLocale preferredLanguages], split by NSLocale, with the same stop.
std::vector<std::string> getOSLanguages();

}  // namespace orvane::platform
