/*
 * Makes, stores, reads and uses the Ed25519 keys that sign product manifests. A key file is parsed
 * into a seed and a public key; prepareSigner wraps these with the manifest's address path in a
 * ManifestSigner, and checkSignatureFile later tests a stored signature against the same kind of
 * path. The full secret key is never kept: it is derived from the seed where it is needed and
 * wiped right after. libsodium has to be initialized before use, which generateSigningKey and
 * parseSigningKeyFile do.
 */
#include "tools/publish/signing.h"

#include <sodium.h>

#include <cerrno>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "filesystem/private_file.h"
#include "tools/publish/command_line.h"
#include "trovel/file_contents.h"
#include "utils/string_utils.h"

namespace publish {
namespace {

namespace fs_ = orvane::filesystem;

// The secret key libsodium signs with (seed followed by public key); wiped when it goes.
class SecretKey {
 public:
  // The same seed gives the same key pair each time, which is why a key file needs to hold only
  // the 32-byte seed. The public half is dropped here because callers have it or extract it from
  // the secret key.
  explicit SecretKey(SigningKey const& key) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> ignored{};
    crypto_sign_seed_keypair(ignored.data(), bytes.data(), key.seed.data());
  }
  // A plain memset on memory about to go away may be optimized out; sodium_memzero is not. Copying
  // is deleted so that there is one buffer to wipe.
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
  SecretKey(SecretKey const&) = delete;
  SecretKey& operator=(SecretKey const&) = delete;
  unsigned char const* data() const { return bytes.data(); }

 private:
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> bytes{};
};

template <std::size_t N>
std::string toHex(std::array<unsigned char, N> const& bytes) {
  // sodium_bin2hex also writes a terminating zero, so 32 bytes need 65 characters; the last one is
  // then removed.
  std::string hex(2 * N + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

template <std::size_t N>
bool fromHex(std::string_view text, std::array<unsigned char, N>& bytes) {
  std::size_t length = 0;
  char const* end = nullptr;
  // With an end pointer given, sodium_hex2bin stops at the first character that is not a digit and
  // still reports success. The checks of `length` and `end` are what refuse such text.
  return text.size() == 2 * N &&
         sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end) == 0 &&
         length == N && end == text.data() + text.size();
}

std::optional<std::string> readText(fs_::base_filesystem const& fs, fs_::path const& file, std::string& error) {
  std::error_code ec;
  std::optional<std::string> text = trovel::readFileContents(fs, file, ec);
  if (!text) error = "cannot read " + file.toUnixyPath() + ": " + ec.message();
  return text;
}

}  // namespace

bool generateSigningKey(SigningKey& key) {
  // A negative result alone means failure; libsodium returns 1 when it was initialized before.
  // This must precede the drawing of random bytes.
  if (sodium_init() < 0) return false;
  randombytes_buf(key.seed.data(), key.seed.size());
  SecretKey const secret(key);
  crypto_sign_ed25519_sk_to_pk(key.publicKey.data(), secret.data());
  return true;
}

// The text contains the secret seed. Its "#" lines are skipped by parseSigningKeyFile, which must
// be able to read back whatever is written here.
std::string signingKeyFileText(SigningKey const& key) {
  std::string const publicHex = toHex(key.publicKey);
  return "# Signing key of product manifests (stonewick-publish --signing-key): keep this file secret.\n"
         "# Bootstraps built with -DSTONEWICK_MANIFEST_PUBLIC_KEYS=" +
         publicHex +
         " trust it.\n"
         "public: " +
         publicHex + "\n" + "secret: " + toHex(key.seed) + "\n";
}

// `key` is filled line by line, so after a false result it may hold half a key and must not be
// used. When a label occurs twice, the later line wins.
bool parseSigningKeyFile(std::string_view text, SigningKey& key, std::string& error) {
  if (sodium_init() < 0) {
    error = "the cryptography library cannot start";
    return false;
  }
  bool havePublic = false;
  bool haveSecret = false;
  unsigned lineNumber = 0;
  while (!text.empty()) {
    std::size_t const end = text.find('\n');
    std::string const line = util::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank and comment lines are counted too, so the number in the message is the one an editor
    // shows.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    std::size_t const colon = line.find(':');
    std::string const label = util::trim(std::string_view(line).substr(0, colon));
    std::string const value =
        colon == std::string::npos ? std::string() : util::trim(std::string_view(line).substr(colon + 1));
    // The flag is set even if the value is malformed, which does no harm because the function then
    // returns at once. A line without a colon has an empty value and fails the length check.
    bool const read = label == "public"   ? (havePublic = true, fromHex(value, key.publicKey))
                      : label == "secret" ? (haveSecret = true, fromHex(value, key.seed))
                                          : false;
    if (!read) {
      error = "line " + std::to_string(lineNumber) +
              ": expected \"public: <64 hex digits>\" or \"secret: <64 hex digits>\"";
      return false;
    }
  }
  if (!havePublic || !haveSecret) {
    error = std::string("the ") + (havePublic ? "secret" : "public") + " key is missing";
    return false;
  }
  SecretKey const secret(key);
  std::array<unsigned char, trovel::kPublicKeyBytes> derived{};
  crypto_sign_ed25519_sk_to_pk(derived.data(), secret.data());
  // Signatures carry the public key from the file but are made with the secret one; if the two did
  // not belong together, no signature would match.
  if (derived != key.publicKey) {
    error = "the public key is not the one of the secret key";
    return false;
  }
  return true;
}

// The address path is signed together with the manifest, so checking needs the same path: a
// manifest moved to another address needs a new signature.
std::string ManifestSigner::signatureOf(std::string_view manifest) const {
  std::string const bytes = trovel::signedBytes(path, manifest);
  trovel::ManifestSignature signature;
  signature.publicKey = key.publicKey;
  SecretKey const secret(key);
  crypto_sign_detached(signature.signature.data(), nullptr, reinterpret_cast<unsigned char const*>(bytes.data()),
                       bytes.size(), secret.data());
  return trovel::formatSignature(signature);
}

fs_::path signaturePath(fs_::path const& manifest) {
  return manifest.parent_path() / (std::string(manifest.filename()) + trovel::kSignatureExtension);
}

bool prepareSigner(fs_::base_filesystem const& fs, std::string const& keyFile, fs_::path const& manifestFile,
                   std::string const& manifestUrl, std::optional<ManifestSigner>& signer, std::string& error) {
  // Cleared first, so a signer from an earlier call cannot survive a failure.
  signer.reset();
  if (keyFile.empty()) {
    std::error_code ec;
    // The entry itself is looked at, not what it points to, so even a dangling link counts as a
    // signature. An unreadable status is a failure too, since it leaves open whether the manifest
    // is signed.
    fs_::file_status const status = fs.symlink_status(signaturePath(manifestFile), ec);
    if (ec) {
      error = "cannot read " + signaturePath(manifestFile).toUnixyPath() + ": " + ec.message();
      return false;
    }
    if (status.type != fs_::file_type::not_found) {
      error = manifestFile.toUnixyPath() + " is signed (" + std::string(signaturePath(manifestFile).filename()) +
              "); give --signing-key so that its signature matches what is published";
      return false;
    }
    return true;
  }
  std::optional<std::string> const text = readText(fs, fs_::path::fromUnixyPath(keyFile), error);
  if (!text) return false;
  SigningKey key;
  if (!parseSigningKeyFile(*text, key, error)) {
    error = keyFile + ": " + error;
    return false;
  }
  signer.emplace(key, trovel::addressPath(manifestUrl));
  return true;
}

SignatureFinding checkSignatureFile(fs_::base_filesystem const& fs, fs_::path const& signatureFile,
                                    std::string_view path, std::string_view manifest) {
  SignatureFinding finding;
  std::error_code ec;
  fs_::file_status const status = fs.symlink_status(signatureFile, ec);
  // A failed status query does not count as "no signature"; it goes on to the read, whose error
  // then becomes the finding.
  if (!ec && status.type == fs_::file_type::not_found) return finding;
  finding.present = true;
  std::string error;
  std::optional<std::string> const text = readText(fs, signatureFile, error);
  if (!text) {
    finding.problem = error;
    return finding;
  }
  std::optional<trovel::ManifestSignature> const signature = trovel::parseSignature(*text);
  if (!signature) {
    finding.problem = "its signature " + std::string(signatureFile.filename()) + " is malformed";
    return finding;
  }
  // Set before the match is tested, so that a signature that does not match still names its key.
  // The test uses the public key inside the signature; no list of accepted keys takes part.
  finding.keyId = trovel::keyId(signature->publicKey);
  if (!trovel::signatureMatches(*signature, path, manifest))
    finding.problem = "its signature " + std::string(signatureFile.filename()) + " (key " + finding.keyId +
                      ") does not match it at " + std::string(path);
  return finding;
}

int runKeygen(std::string const& file, std::ostream& out, std::ostream& err) {
  SigningKey key;
  if (!generateSigningKey(key)) {
    err << "stonewick-publish: the cryptography library cannot start\n";
    return kExitFailed;
  }
  std::error_code ec;
  // Creation fails with EEXIST when the file is there already, so an existing key cannot be lost
  // to a second run.
  if (!fs_::write_private_file(fs_::path::fromUnixyPath(file), signingKeyFileText(key), ec)) {
    err << "stonewick-publish: cannot create " << file << ": " << ec.message()
        << (ec.value() == EEXIST ? " (a key file is never replaced)" : "") << "\n";
    return kExitFailed;
  }
  out << "wrote the signing key " << file << " (keep it secret)\n"
      << "public key: " << toHex(key.publicKey) << "\n"
      << "build bootstraps with -DSTONEWICK_MANIFEST_PUBLIC_KEYS=" << toHex(key.publicKey) << "\n";
  return kExitOk;
}

}  // namespace publish
