// Signatures of product manifests. The publisher writes "<manifest>.sig" beside a product
// manifest; a bootstrap built with a list of trusted public keys refuses a manifest whose
// signature is missing, malformed or made by a key not on the list.
//
// A ".sig" file is one line of ASCII text:
//
//   ed25519 <key id: 64 lowercase hexadecimal digits> <signature: 128 lowercase hexadecimal digits>
//
// followed by one line end. The key id is the Ed25519 public key itself. The signature is a
// detached Ed25519 signature over signedBytes(): the manifest's exact bytes, preceded by a
// context line and the path of the manifest's address, so that a genuine signature of one
// channel's (or platform's) manifest cannot vouch for another.
//
// Plain functions on values; callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovel {

inline constexpr char kSignatureExtension[] = ".sig";
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

struct ManifestSignature {
  std::array<unsigned char, kPublicKeyBytes> publicKey{};
  std::array<unsigned char, kSignatureBytes> signature{};
};

// The path of an address: from the first "/" after the host up to a "?" or "#", as written (no
// percent-decoding); "/" when the address has none.
[[nodiscard]] std::string addressPath(std::string_view url);

// What a signature of the manifest `manifest` served at the address path `path` covers:
// "stonewick product manifest\n" + path + "\n" + manifest.
[[nodiscard]] std::string signedBytes(std::string_view path, std::string_view manifest);

// The key id of a public key: its 64 lowercase hexadecimal digits.
[[nodiscard]] std::string keyId(std::array<unsigned char, kPublicKeyBytes> const& publicKey);

// The ".sig" text of a signature.
[[nodiscard]] std::string formatSignature(ManifestSignature const& signature);
// Absent when `text` is not exactly one line of the form above.
[[nodiscard]] std::optional<ManifestSignature> parseSignature(std::string_view text);

// Whether `signature` is its key's signature of `manifest` served at `path`. False also when
// the cryptography library cannot start.
[[nodiscard]] bool signatureMatches(ManifestSignature const& signature, std::string_view path,
                                    std::string_view manifest);

enum class SignatureVerdict {
  Trusted,     // a listed key signed these bytes at this path
  Malformed,   // the text is not a signature
  UnknownKey,  // well formed, by a key not on the list
  Mismatch,    // by a listed key, but not over these bytes at this path
};

// Checks the ".sig" text `signatureText` of `manifest` served at `path` against `trustedKeys`
// (key ids).
[[nodiscard]] SignatureVerdict checkSignature(std::string_view signatureText, std::string_view path,
                                              std::string_view manifest, std::vector<std::string> const& trustedKeys);

// The key ids of a comma-separated list ("<hex>[,<hex>...]"), blanks around each trimmed,
// empty items dropped; digits are lower-cased.
[[nodiscard]] std::vector<std::string> parseKeyList(std::string_view list);

}  // namespace trovel
