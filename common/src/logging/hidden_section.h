// Encryption of hidden log sections: the text is sealed for the holder of the recipient's
// secret key, so a log file can be shared without exposing it.
//
// Per writer, one key exchange against the recipient's public key produces a transmit key and
// a packet (this writer's 32-byte public key); every message is then sealed with the transmit
// key and a fresh random nonce. A section reads:
//     "[DATA]" hex(packet) hex(nonce || secretbox(message))
// where the packet's 64 digits are the same on every section of one writer.
//
// Thread safety: encrypt may be called from any number of threads; the key exchange runs once,
// and again on the next call after it failed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace logging {

class HiddenSectionWriter {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::string_view kMarker = "[DATA]";
  static constexpr std::string_view kFailure = "[DATA SAVE FAILED]";

  // `recipientHex` is the recipient's public key as 64 hexadecimal digits; it is only read
  // when the first section is written.
  explicit HiddenSectionWriter(std::string_view recipientHex);
  ~HiddenSectionWriter();

  HiddenSectionWriter(HiddenSectionWriter const&) = delete;
  HiddenSectionWriter& operator=(HiddenSectionWriter const&) = delete;

  // The section for `message`; kFailure when the key exchange (or the library) fails.
  [[nodiscard]] std::string encrypt(std::string_view message);

  // Whether the key exchange has succeeded.
  [[nodiscard]] bool initialized() const { return ready.load(std::memory_order_acquire); }

 private:
  bool initialize();

  std::string recipient;
  std::mutex initMutex;
  std::atomic<bool> ready{false};
  // Written once under initMutex before `ready` is set, read-only afterwards.
  std::array<unsigned char, kKeyBytes> receiveKey{};
  std::array<unsigned char, kKeyBytes> transmitKey{};
  std::array<unsigned char, kKeyBytes> header{};
};

// The section for `message` sealed for the build's recipient key (one writer per process).
[[nodiscard]] std::string encrypt(std::string_view message);

}  // namespace logging
