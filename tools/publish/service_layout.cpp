/*
 * Turns addresses and SHA-1 texts into places below the service folder, and blob places back into
 * addresses, by text work alone without touching a file. An address is taken apart in a fixed
 * order: scheme, query and fragment, host, then the path's components, each decoded by itself.
 * Input that does not fit gives an absent result, with no message saying why.
 */
#include "tools/publish/service_layout.h"

#include <cctype>

#include "trovel/manifests.h"
#include "utils/string_utils.h"

namespace publish {
namespace {

// Refuses the whole text when a "%" lacks its two hexadecimal digits: "%41" gives 4 * 16 + 1 = 65,
// an "A", while a closing "%4" makes the result absent.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int const high = util::hexDigitValue(text[i + 1]);
    int const low = util::hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The text after "scheme://"; empty when the scheme is neither http nor https.
std::string_view afterScheme(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.substr(0, scheme.size()) == scheme) return url.substr(scheme.size());
  }
  return {};
}

}  // namespace

bool isHttpUrl(std::string const& url) {
  std::string_view const rest = afterScheme(url);
  return !rest.empty() && rest.front() != '/';
}

std::optional<orvane::filesystem::path> servicePathOfUrl(std::string const& url) {
  if (!isHttpUrl(url)) return std::nullopt;
  std::string_view rest = afterScheme(url);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t const slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view const encoded = rest.substr(slash + 1);

  orvane::filesystem::path result;
  std::size_t start = 0;
  // `<=` gives one more pass after a final "/", and one for an empty path; both yield an empty
  // component and are refused.
  while (start <= encoded.size()) {
    std::size_t end = encoded.find('/', start);
    if (end == std::string_view::npos) end = encoded.size();
    // Decoding comes after splitting, so a "%2F" shows up as a "/" inside one component and is
    // refused instead of adding a folder level.
    std::optional<std::string> component = percentDecoded(encoded.substr(start, end - start));
    if (!component || component->empty() || *component == "." || *component == ".." ||
        component->find('/') != std::string::npos || component->find('\0') != std::string::npos)
      return std::nullopt;
    result.components.push_back(std::move(*component));
    start = end + 1;
  }
  return result;
}

std::string productManifestUrl(std::string const& defaultUrl, std::string const& channel) {
  if (channel.empty() || channel == kDefaultChannel) return defaultUrl;
  return trovel::getManifestUrlForChannel(kProduct, defaultUrl, channel);
}

orvane::filesystem::path blobPath(std::string const& sha1) {
  return orvane::filesystem::path({kStoreFolder, sha1.substr(0, 2), sha1}, "");
}

std::string blobUrl(std::string const& baseUrl, std::string const& sha1) {
  std::string url = baseUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + blobPath(sha1).toUnixyPath();
}

orvane::filesystem::path sha1RecordPath(orvane::filesystem::path const& manifest) {
  orvane::filesystem::path record = manifest;
  if (!record.components.empty())
    record.components.replace_back(std::string(record.components.back()) + kSha1RecordExtension);
  return record;
}

std::string sha1RecordText(std::string const& sha1, std::string const& fileName) {
  return sha1 + "  " + fileName + "\n";
}

std::optional<std::string> parseSha1Record(std::string const& text) {
  // The least size is 40 digits, two spaces and one more character.
  if (text.size() < 43 || text.compare(40, 2, "  ") != 0) return std::nullopt;
  std::string sha1 = text.substr(0, 40);
  if (!isSha1Text(sha1)) return std::nullopt;
  return sha1;
}

}  // namespace publish
