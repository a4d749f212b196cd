// The publisher's side of product-manifest signatures (trovel/manifest_signature.h has the
// ".sig" format): Ed25519 key pairs and their key files, signing a product manifest as it is
// written, and checking the signatures of a service folder.
//
// A key file is text: comment lines starting with "#", "public: <64 hex digits>" (the key id)
// and "secret: <64 hex digits>" (the 32-byte seed the secret key is made from).
//
// Thread safety: plain functions and values; callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "trovel/manifest_signature.h"

namespace publish {

struct SigningKey {
  std::array<unsigned char, trovel::kPublicKeyBytes> publicKey{};
  std::array<unsigned char, 32> seed{};
};

// A new random key pair; false when the cryptography library cannot start.
[[nodiscard]] bool generateSigningKey(SigningKey& key);

// The key file's text.
[[nodiscard]] std::string signingKeyFileText(SigningKey const& key);
// Reads the key file `text`. False with a message in `error` when a line is not of the form
// above, a half is missing, or the public half is not the one the secret half makes.
[[nodiscard]] bool parseSigningKeyFile(std::string_view text, SigningKey& key, std::string& error);

// Signs product manifests with one key: the ".sig" text of a manifest served at `path`.
class ManifestSigner {
 public:
  ManifestSigner(SigningKey key, std::string path) : key(key), path(std::move(path)) {}
  [[nodiscard]] std::string signatureOf(std::string_view manifest) const;

 private:
  SigningKey key;
  std::string path;
};

// "<manifest file name>.sig" beside it.
[[nodiscard]] orvane::filesystem::path signaturePath(orvane::filesystem::path const& manifest);

// The signer for the product manifest `manifestFile` served at `manifestUrl`, from the key file
// `keyFile`; none when `keyFile` is empty. False with a message in `error` when the key file
// cannot be read, or when no key file is given but the manifest has a signature already (it
// would no longer match what is written).
[[nodiscard]] bool prepareSigner(orvane::filesystem::base_filesystem const& fs, std::string const& keyFile,
                                 orvane::filesystem::path const& manifestFile, std::string const& manifestUrl,
                                 std::optional<ManifestSigner>& signer, std::string& error);

// What verify finds about the signature beside a product manifest.
struct SignatureFinding {
  bool present = false;
  std::string keyId;    // of a well-formed signature
  std::string problem;  // empty when there is none, or it matches
};

// Checks the signature file `signatureFile` of the manifest `manifest` served at the address
// path `path`.
[[nodiscard]] SignatureFinding checkSignatureFile(orvane::filesystem::base_filesystem const& fs,
                                                  orvane::filesystem::path const& signatureFile, std::string_view path,
                                                  std::string_view manifest);

// The command "keygen --out FILE": writes a new key file readable by this user only, never over
// an existing file, and prints the public key. Returns the exit status.
[[nodiscard]] int runKeygen(std::string const& file, std::ostream& out, std::ostream& err);

}  // namespace publish
