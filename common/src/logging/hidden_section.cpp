#include "logging/hidden_section.h"

#include <sodium.h>

#include <vector>

#include "build_settings.h"

namespace logging {

namespace {

std::string toHex(unsigned char const* data, std::size_t size) {
  // sodium_bin2hex also writes a terminating zero, hence the extra character that is dropped
  // again: 32 bytes need 65 characters and give 64 digits.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

}  // namespace

HiddenSectionWriter::HiddenSectionWriter(std::string_view recipientHex) : recipient(recipientHex) {}

HiddenSectionWriter::~HiddenSectionWriter() {
  sodium_memzero(receiveKey.data(), receiveKey.size());
  sodium_memzero(transmitKey.data(), transmitKey.size());
}

bool HiddenSectionWriter::initialize() {
  std::lock_guard lock(initMutex);
  if (ready.load(std::memory_order_relaxed)) return true;
  if (sodium_init() < 0) return false;

  std::array<unsigned char, crypto_kx_PUBLICKEYBYTES> recipientKey{};
  std::size_t length = 0;
  char const* end = nullptr;
  if (sodium_hex2bin(recipientKey.data(), recipientKey.size(), recipient.data(), recipient.size(), nullptr, &length,
                     &end) != 0 ||
      length != recipientKey.size() || end != recipient.data() + recipient.size())
    return false;

  std::array<unsigned char, crypto_kx_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_kx_SECRETKEYBYTES> secretKey{};
  crypto_kx_keypair(publicKey.data(), secretKey.data());
  int const exchanged = crypto_kx_client_session_keys(receiveKey.data(), transmitKey.data(), publicKey.data(),
                                                      secretKey.data(), recipientKey.data());
  sodium_memzero(secretKey.data(), secretKey.size());
  if (exchanged != 0) return false;

  header = publicKey;
  ready.store(true, std::memory_order_release);
  return true;
}

std::string HiddenSectionWriter::encrypt(std::string_view message) {
  if (!initialized() && !initialize()) return std::string(kFailure);

  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<unsigned char const*>(message.data()),
                        message.size(), nonce, transmitKey.data());

  std::string section(kMarker);
  section += toHex(header.data(), header.size());
  section += toHex(sealed.data(), sealed.size());
  return section;
}

std::string encrypt(std::string_view message) {
  // Never destroyed, so hidden lines written from late static destructors still work.
  static HiddenSectionWriter* const writer = new HiddenSectionWriter(build_settings::kLogPublicKey);
  return writer->encrypt(message);
}

}  // namespace logging
