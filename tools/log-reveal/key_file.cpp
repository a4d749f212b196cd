/*
 * Turns key pairs into text and back with libsodium. The writer's output passes the reader: its
 * two '#' lines are skipped, and its public key equals the one computed again from the secret key.
 * The reader stops at the first wrong line and may leave the caller's pair partly filled, so the
 * pair counts only after a true return.
 */
#include "key_file.h"

#include <sodium.h>

#include <string_view>

namespace log_reveal {

namespace {

std::string toHex(std::array<unsigned char, 32> const& bytes) {
  // 64 digits and the terminating zero that sodium_bin2hex adds.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, bytes.data(), bytes.size());
  return hex;
}

bool fromHex(std::string_view text, std::array<unsigned char, 32>& bytes) {
  if (text.size() != 64) return false;
  std::size_t length = 0;
  char const* end = nullptr;
  // Given an end pointer, sodium_hex2bin reports success even when it stops at a character that is
  // no hex digit, so the length and the end position are checked as well.
  return sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end) == 0 &&
         length == bytes.size() && end == text.data() + text.size();
}

// Includes '\r', which getline leaves at the end of lines from files with Windows line ends.
std::string_view trim(std::string_view text) {
  auto const first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  auto const last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

KeyPair generateKeyPair() {
  KeyPair keys;
  crypto_kx_keypair(keys.publicKey.data(), keys.secretKey.data());
  return keys;
}

std::string formatKeyFile(KeyPair const& keys) {
  return "# Hidden log sections: build with STONEWICK_LOG_PUBLIC_KEY set to the public key;\n"
         "# keep this text secret and pass it to 'log-reveal open --key-file'.\n"
         "public: " +
         toHex(keys.publicKey) + "\n" + "secret: " + toHex(keys.secretKey) + "\n";
}

bool readKeyFile(std::istream& in, KeyPair& keys, std::string& error) {
  bool haveSecret = false;
  bool havePublic = false;
  std::array<unsigned char, 32> statedPublic{};
  std::string rawLine;
  unsigned lineNumber = 0;
  while (std::getline(in, rawLine)) {
    ++lineNumber;
    std::string_view const line = trim(rawLine);
    if (line.empty() || line.front() == '#') continue;
    auto const colon = line.find(':');
    std::string_view const label = colon == std::string_view::npos ? line : trim(line.substr(0, colon));
    // A label without a colon gets an empty value, so a bare "secret" is refused for its length.
    std::string_view const value = colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
    std::array<unsigned char, 32>* target = nullptr;
    if (label == "secret") {
      target = &keys.secretKey;
      haveSecret = true;
    } else if (label == "public") {
      // Kept apart from keys.publicKey, which is computed below and then compared with this.
      target = &statedPublic;
      havePublic = true;
    } else {
      error = "line " + std::to_string(lineNumber) + ": expected 'public: <key>' or 'secret: <key>'";
      return false;
    }
    if (!fromHex(value, *target)) {
      error =
          "line " + std::to_string(lineNumber) + ": the " + std::string(label) + " key must be 64 hexadecimal digits";
      return false;
    }
  }
  if (!haveSecret) {
    error = "no 'secret:' line";
    return false;
  }
  // The same computation that links the two halves of a generated pair, so a "secret:" line alone
  // is enough.
  if (crypto_scalarmult_base(keys.publicKey.data(), keys.secretKey.data()) != 0) {
    error = "the secret key is not usable";
    return false;
  }
  if (havePublic && sodium_memcmp(statedPublic.data(), keys.publicKey.data(), statedPublic.size()) != 0) {
    error = "the public key does not belong to the secret key";
    return false;
  }
  return true;
}

}  // namespace log_reveal
