/*
 * Opens the sealed section of a log line with the recipient's key pair. A line passes through
 * checks of its form, hex decoding, key derivation and authenticated decryption, and the output
 * stays a copy of the line until the last of these succeeds. The derived key and its sender are
 * kept between calls, so calls on one object must not overlap.
 */
#include "revealer.h"

#include <sodium.h>

#include <vector>

namespace log_reveal {

namespace {

constexpr std::string_view kMarker = "[DATA]";
constexpr std::string_view kPrefixEnd = ")] ";
constexpr std::size_t kSenderDigits = 64;

bool fromHex(std::string_view text, unsigned char* bytes, std::size_t size) {
  if (text.size() != size * 2) return false;
  std::size_t length = 0;
  char const* end = nullptr;
  return sodium_hex2bin(bytes, size, text.data(), text.size(), nullptr, &length, &end) == 0 && length == size &&
         end == text.data() + text.size();
}

}  // namespace

Revealer::Revealer(KeyPair const& keys) : keys(keys) {}

Revealer::~Revealer() {
  // These are the object's own copies; the caller's pair is left as it is.
  sodium_memzero(keys.secretKey.data(), keys.secretKey.size());
  sodium_memzero(receiveKey.data(), receiveKey.size());
}

Revealer::Result Revealer::reveal(std::string_view line, std::string& out, std::string& error) {
  out.assign(line);
  if (line.empty() || line.front() != '[') return Result::Plain;
  // The first ")] " ends the prefix, so in "[a (b)] [DATA]..." the part "[a (b)] " is kept, and
  // the marker must follow at once.
  auto const prefixEnd = line.find(kPrefixEnd);
  if (prefixEnd == std::string_view::npos) return Result::Plain;
  std::string_view const prefix = line.substr(0, prefixEnd + kPrefixEnd.size());
  std::string_view section = line.substr(prefix.size());
  if (section.substr(0, kMarker.size()) != kMarker) return Result::Plain;
  section.remove_prefix(kMarker.size());

  std::array<unsigned char, 32> lineSender{};
  if (section.size() < kSenderDigits ||
      !fromHex(section.substr(0, kSenderDigits), lineSender.data(), lineSender.size())) {
    error = "the sender key of the hidden section is damaged";
    return Result::Failed;
  }
  std::string_view const sealedHex = section.substr(kSenderDigits);
  // Rounds down: 81 digits give 40 bytes, and fromHex then refuses the text because 81 is not 2 *
  // 40.
  std::size_t const sealedSize = sealedHex.size() / 2;
  std::vector<unsigned char> sealed(sealedSize);
  if (sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES ||
      !fromHex(sealedHex, sealed.data(), sealed.size())) {
    error = "the hidden section is damaged (not a whole nonce, tag and text in hexadecimal)";
    return Result::Failed;
  }

  // The key exchange is repeated only when the sender differs from the last one.
  if (!haveSender || sodium_memcmp(sender.data(), lineSender.data(), sender.size()) != 0) {
    std::array<unsigned char, 32> transmitKey{};
    int const exchanged = crypto_kx_server_session_keys(receiveKey.data(), transmitKey.data(), keys.publicKey.data(),
                                                        keys.secretKey.data(), lineSender.data());
    sodium_memzero(transmitKey.data(), transmitKey.size());
    if (exchanged != 0) {
      // The failed exchange may have changed receiveKey, so it must no longer be taken for the
      // earlier sender's key.
      haveSender = false;
      error = "the sender key of the hidden section is not usable (damaged section)";
      return Result::Failed;
    }
    sender = lineSender;
    haveSender = true;
  }

  unsigned char const* nonce = sealed.data();
  unsigned char const* box = nonce + crypto_secretbox_NONCEBYTES;
  std::size_t const boxSize = sealed.size() - crypto_secretbox_NONCEBYTES;
  // The box is a 16-byte tag and the text: 45 sealed bytes less the 24-byte nonce leave a box of
  // 21 and a text of 5. The size check above keeps this from going below zero.
  std::string plain(boxSize - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize, nonce,
                                 receiveKey.data()) != 0) {
    error = "the hidden section cannot be opened: wrong key, or the section is damaged";
    return Result::Failed;
  }
  out.assign(prefix);
  out += plain;
  return Result::Revealed;
}

}  // namespace log_reveal
