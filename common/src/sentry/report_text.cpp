/*
 * Prepares the text of an error report: identifiers, timestamps, the authentication header, and
 * the filtered message with its culprit. culpritOf takes the location from the bracketed prefix of
 * a log line, and messageOf puts a culprit in front of what follows that prefix.
 */
#include "sentry/report_text.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace sentry {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One value from the system random device; the clock when the device cannot be read.
std::uint64_t randomSeedValue() {
  std::unique_ptr<std::FILE, FileCloser> device(std::fopen("/dev/urandom", "rb"));
  std::uint32_t value = 0;
  if (device && std::fread(&value, sizeof value, 1, device.get()) == 1) return value;
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

std::string generateId() {
  constexpr std::uint64_t kModulus = 2147483647;
  std::uint64_t seed = randomSeedValue() % kModulus;
  // A zero state would make a multiplicative generator repeat zero, so the seed is kept within 1
  // to 2147483646.
  if (seed == 0) seed = 1;
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seed));
  std::uniform_int_distribution<int> digit(0, 15);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = i == 12 ? '4' : kHex[digit(generator)];
  return id;
}

std::string replaceAll(std::string text, std::string const& search, std::string const& replacement) {
  // An empty search string matches at every position, so the loop below would never end.
  if (search.empty()) return text;
  std::size_t position = 0;
  while ((position = text.find(search, position)) != std::string::npos) {
    text.replace(position, search.size(), replacement);
    // Continues after the inserted text, so replacing "a" with "aa" terminates.
    position += replacement.size();
  }
  return text;
}

std::string filterBlacklistedString(std::string text, std::vector<std::string> const& list,
                                    std::string const& replacement) {
  // Entries apply in list order, each to the result of the previous ones.
  for (auto const& entry : list) text = replaceAll(std::move(text), entry, replacement);
  return text;
}

std::int64_t secondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t millisSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace details {

std::string createAuthHeader(std::string const& publicKey, std::string const& clientNameAndVersion) {
  return "Sentry sentry_version=7, sentry_key=" + publicKey + ", sentry_client=" + clientNameAndVersion;
}

std::string culpritOf(std::string const& text) {
  auto const close = text.find(']');
  if (close == std::string::npos) return {};
  // Searches backwards from the bracket for the last separator: "[12:00 E: file.cpp:10] msg" gives
  // "file.cpp:10".
  auto const separator = text.rfind(": ", close);
  if (separator == std::string::npos) return {};
  auto const begin = separator + 2;
  // When the bracket directly follows the separator, begin equals close and the culprit is empty.
  return begin < close ? text.substr(begin, close - begin) : std::string();
}

std::string messageOf(std::string const& filteredText, std::string const& culprit) {
  if (filteredText.empty()) return culprit;
  auto const close = filteredText.find(']');
  // Needs at least one character after the bracket and the one following it: "] x" leaves "x",
  // while text ending in "] " is returned whole.
  if (close != std::string::npos && filteredText.size() - close > 2)
    return culprit + " " + filteredText.substr(close + 2);
  return filteredText;
}

}  // namespace details
}  // namespace sentry
