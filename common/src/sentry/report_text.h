// Text and time helpers of the error-report client: event ids, blacklist replacement, the
// authentication header. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sentry {

// 32 lowercase hexadecimal digits, no dashes; character 12 (from 0) is always '4'.
std::string generateId();

// `text` with every non-overlapping occurrence of `search`, left to right, replaced by
// `replacement`; scanning continues after each inserted text. An empty `search` changes nothing.
std::string replaceAll(std::string text, std::string const& search, std::string const& replacement);

// `text` with each entry of `list`, in list order, replaced by `replacement` (as replaceAll).
std::string filterBlacklistedString(std::string text, std::vector<std::string> const& list,
                                    std::string const& replacement);

std::int64_t secondsSinceEpoch();
std::int64_t millisSinceEpoch();

namespace details {

// The value of the "X-Sentry-Auth" header for protocol version 7.
std::string createAuthHeader(std::string const& publicKey, std::string const& clientNameAndVersion);

// The source location of a report line: the text between the last ": " before the first "]"
// and that "]" (for "[Error: file.cpp(12)] text" it is "file.cpp(12)"); empty when there is none.
std::string culpritOf(std::string const& text);

// The event message for a filtered report text and its culprit: the culprit, a blank and the
// text after the first "] "; the culprit alone for an empty text; otherwise the text itself.
std::string messageOf(std::string const& filteredText, std::string const& culprit);

}  // namespace details
}  // namespace sentry
