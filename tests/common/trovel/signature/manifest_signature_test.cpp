/*
 * Checks the text format, the verdicts and the small parsers around signed manifests. Keys are
 * generated afresh with libsodium, and signatures are made by calling it directly over a header
 * line, the address path and the manifest. The verdict test then varies one input at a time
 * against a list of two trusted key ids, and the remaining tests cover the round trip of the
 * format, the path taken from an address and the splitting of a key list.
 */
#include "trovel/manifest_signature.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovel {
namespace {

constexpr char kPath[] = "/v1/products/launcher/5c1f9a3e7b2d48c6a0e4f1b7d9c3a5e8f2b6d0c4/linux.json";
// Differs from kPath only in the folder named by 40 digits, so a signature made for it is sound
// but covers another address.
constexpr char kOtherPath[] = "/v1/products/launcher/0a0b0c0d0e0f00010203040506070809a0b0c0d0/linux.json";
constexpr char kManifest[] = "{\n  \"launcher-core-v2\": []\n}\n";

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

KeyPair newKey() {
  // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so repeated
  // calls from this helper pass.
  EXPECT_GE(sodium_init(), 0);
  KeyPair key;
  crypto_sign_keypair(key.publicKey.data(), key.secretKey.data());
  return key;
}

// The ".sig" text of `key`'s signature over `manifest` at `path`, made here with the library
// directly, so that the format and the covered bytes are checked independently of any signer.
std::string sign(KeyPair const& key, std::string const& path, std::string const& manifest) {
  // The header, the path and the manifest are joined by single line ends. These bytes must equal
  // those the checker rebuilds, or even the good signature would be a mismatch.
  std::string const bytes = "stonewick product manifest\n" + path + "\n" + manifest;
  ManifestSignature signature;
  signature.publicKey = key.publicKey;
  // The length output may be null because a detached Ed25519 signature has a fixed size.
  crypto_sign_detached(signature.signature.data(), nullptr, reinterpret_cast<unsigned char const*>(bytes.data()),
                       bytes.size(), key.secretKey.data());
  return formatSignature(signature);
}

TEST(ManifestSignature, TheVerdictNamesWhatIsWrong) {
  KeyPair const first = newKey();
  KeyPair const second = newKey();
  KeyPair const stranger = newKey();
  // The list holds key ids as text, not raw keys. The stranger's key is left out on purpose.
  std::vector<std::string> const trusted{keyId(first.publicKey), keyId(second.publicKey)};
  std::string const good = sign(first, kPath, kManifest);
  std::string flipped = good;
  // The last character is the line end, so size() - 2 is the final digit. It is replaced by a
  // different valid digit, which keeps the text well formed and makes the verdict Mismatch rather
  // than Malformed.
  flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '0' ? '1' : '0';

  struct Case {
    char const* name;
    std::string signature;
    std::string manifest;
    SignatureVerdict verdict;
  };
  // The cuts rely on the layout of the text: "ed25519" is 7 characters, so substr(7) starts at the
  // blank and substr(8) at the key. Dropping 3 characters removes the line end and two digits,
  // which leaves the signature one byte short.
  Case const cases[] = {
      {"good", good, kManifest, SignatureVerdict::Trusted},
      {"the second listed key", sign(second, kPath, kManifest), kManifest, SignatureVerdict::Trusted},
      {"a key not listed", sign(stranger, kPath, kManifest), kManifest, SignatureVerdict::UnknownKey},
      {"one byte of the manifest changed", good, std::string(kManifest) + " ", SignatureVerdict::Mismatch},
      {"another address's manifest", sign(first, kOtherPath, kManifest), kManifest, SignatureVerdict::Mismatch},
      {"one bit of the signature changed", flipped, kManifest, SignatureVerdict::Mismatch},
      {"empty", "", kManifest, SignatureVerdict::Malformed},
      {"no line end", good.substr(0, good.size() - 1), kManifest, SignatureVerdict::Malformed},
      {"a carriage return", good.substr(0, good.size() - 1) + "\r\n", kManifest, SignatureVerdict::Malformed},
      {"two line ends", good + "\n", kManifest, SignatureVerdict::Malformed},
      {"upper-case digits", "ed25519 " + std::string(64, 'A') + " " + std::string(128, 'A') + "\n", kManifest,
       SignatureVerdict::Malformed},
      {"another algorithm", "rsa" + good.substr(7), kManifest, SignatureVerdict::Malformed},
      {"a short signature", good.substr(0, good.size() - 3) + "\n", kManifest, SignatureVerdict::Malformed},
      {"a field more", good.substr(0, good.size() - 1) + " 00\n", kManifest, SignatureVerdict::Malformed},
      {"two blanks", "ed25519  " + good.substr(8), kManifest, SignatureVerdict::Malformed},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(checkSignature(c.signature, kPath, c.manifest, trusted), c.verdict) << c.name;
  }
  // The signature itself is good, so only the empty list can cause this verdict.
  EXPECT_EQ(checkSignature(good, kPath, kManifest, {}), SignatureVerdict::UnknownKey) << "no key trusts nothing";
}

TEST(ManifestSignature, FormatAndParseAreInverse) {
  KeyPair const key = newKey();
  std::string const text = sign(key, kPath, kManifest);
  std::optional<ManifestSignature> const parsed = parseSignature(text);
  // A fatal check, because the lines below dereference the result.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->publicKey, key.publicKey);
  EXPECT_EQ(formatSignature(*parsed), text);
  // 8 + 64 + 1 + 128 + 1 = 202 characters: a 32-byte key and a 64-byte signature in hexadecimal, a
  // blank between them and the line end.
  EXPECT_EQ(text.size(), std::string("ed25519 ").size() + 64 + 1 + 128 + 1);
  // No key list is passed here: the signature is checked against the key it carries, which says
  // nothing about trust.
  EXPECT_TRUE(signatureMatches(*parsed, kPath, kManifest));
}

TEST(ManifestSignature, TheAddressPathIsWhatFollowsTheHost) {
  struct Case {
    char const* url;
    char const* path;
  };
  // Query and fragment are dropped, percent escapes stay as written, and an address without a path
  // gives "/". In the last row the slash belongs to the query and must not be taken for the start
  // of a path.
  Case const cases[] = {
      {"https://updates.example.net/v1/products/launcher/ab/linux.json", "/v1/products/launcher/ab/linux.json"},
      {"http://127.0.0.1:8080/a/b.json?x=1#y", "/a/b.json"},
      {"https://cdn.example.net/a%20b/linux.json", "/a%20b/linux.json"},
      {"https://host.example.net", "/"},
      {"https://host.example.net?q=/x", "/"},
  };
  for (Case const& c : cases) EXPECT_EQ(addressPath(c.url), c.path) << c.url;
}

TEST(ManifestSignature, AKeyListIsSplitOnCommasAndLowerCased) {
  std::string const a(64, 'a');
  std::string const b(64, 'b');
  // An empty text gives an empty list, not a list with one empty key.
  EXPECT_EQ(parseKeyList(""), std::vector<std::string>{});
  EXPECT_EQ(parseKeyList(a), std::vector<std::string>{a});
  // Blanks around a comma are removed and the trailing comma adds no entry. The extra parentheses
  // keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(parseKeyList(std::string(64, 'A') + " , " + b + ","), (std::vector<std::string>{a, b}));
}

}  // namespace
}  // namespace trovel
