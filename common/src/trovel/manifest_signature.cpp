#include "trovel/manifest_signature.h"

#include <sodium.h>

#include <algorithm>

#include "utils/string_utils.h"

namespace trovel {
namespace {

constexpr std::string_view kAlgorithm = "ed25519";
constexpr std::string_view kContext = "stonewick product manifest\n";

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Exactly 2 * N lowercase hexadecimal digits into `bytes`.
template <std::size_t N>
bool fromHex(std::string_view text, std::array<unsigned char, N>& bytes) {
  std::size_t length = 0;
  return text.size() == 2 * N && std::all_of(text.begin(), text.end(), isLowerHex) &&
         sodium_hex2bin(bytes.data(), N, text.data(), text.size(), nullptr, &length, nullptr) == 0 && length == N;
}

template <std::size_t N>
std::string toHex(std::array<unsigned char, N> const& bytes) {
  std::string hex(2 * N + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), N);
  hex.pop_back();
  return hex;
}

}  // namespace

std::string addressPath(std::string_view url) {
  std::size_t const scheme = url.find("://");
  std::size_t const hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t const pathStart = url.find_first_of("/?#", hostStart);
  if (pathStart == std::string_view::npos || url[pathStart] != '/') return "/";
  std::size_t const pathEnd = url.find_first_of("?#", pathStart);
  return std::string(url.substr(pathStart, pathEnd == std::string_view::npos ? url.npos : pathEnd - pathStart));
}

std::string signedBytes(std::string_view path, std::string_view manifest) {
  std::string bytes;
  bytes.reserve(kContext.size() + path.size() + 1 + manifest.size());
  bytes.append(kContext).append(path).append("\n").append(manifest);
  return bytes;
}

std::string keyId(std::array<unsigned char, kPublicKeyBytes> const& publicKey) { return toHex(publicKey); }

std::string formatSignature(ManifestSignature const& signature) {
  return std::string(kAlgorithm) + " " + toHex(signature.publicKey) + " " + toHex(signature.signature) + "\n";
}

std::optional<ManifestSignature> parseSignature(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  std::size_t const first = text.find(' ');
  std::size_t const second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos || text.substr(0, first) != kAlgorithm) return std::nullopt;
  ManifestSignature signature;
  if (!fromHex(text.substr(first + 1, second - first - 1), signature.publicKey) ||
      !fromHex(text.substr(second + 1), signature.signature))
    return std::nullopt;
  return signature;
}

bool signatureMatches(ManifestSignature const& signature, std::string_view path, std::string_view manifest) {
  if (sodium_init() < 0) return false;
  std::string const bytes = signedBytes(path, manifest);
  return crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<unsigned char const*>(bytes.data()),
                                     bytes.size(), signature.publicKey.data()) == 0;
}

SignatureVerdict checkSignature(std::string_view signatureText, std::string_view path, std::string_view manifest,
                                std::vector<std::string> const& trustedKeys) {
  std::optional<ManifestSignature> const signature = parseSignature(signatureText);
  if (!signature) return SignatureVerdict::Malformed;
  if (std::find(trustedKeys.begin(), trustedKeys.end(), keyId(signature->publicKey)) == trustedKeys.end())
    return SignatureVerdict::UnknownKey;
  return signatureMatches(*signature, path, manifest) ? SignatureVerdict::Trusted : SignatureVerdict::Mismatch;
}

std::vector<std::string> parseKeyList(std::string_view list) {
  std::vector<std::string> keys;
  while (!list.empty()) {
    std::size_t const comma = list.find(',');
    std::string key = util::toLower(util::trim(list.substr(0, comma)));
    if (!key.empty()) keys.push_back(std::move(key));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return keys;
}

}  // namespace trovel
