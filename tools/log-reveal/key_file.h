// The key pair of the recipient of hidden log sections, and its text form:
//     public: <64 hex digits>
//     secret: <64 hex digits>
// (lines starting with '#' and blank lines are ignored). The text that `keygen` prints is a
// valid key file. Plain values; no shared state.
#pragma once

#include <array>
#include <istream>
#include <string>

namespace log_reveal {

struct KeyPair {
  std::array<unsigned char, 32> publicKey{};
  std::array<unsigned char, 32> secretKey{};
};

// A fresh random key pair.
[[nodiscard]] KeyPair generateKeyPair();

// The key file text for `keys`.
[[nodiscard]] std::string formatKeyFile(KeyPair const& keys);

// Reads a key file. The public key is derived from the secret one; a "public:" line, when
// present, must match it. Returns false with `error` set when the text is not a valid key file.
[[nodiscard]] bool readKeyFile(std::istream& in, KeyPair& keys, std::string& error);

}  // namespace log_reveal
