// Opens the hidden sections of log lines with the recipient's key pair. A line whose message
// (the text after the prefix "[...)] ") starts with "[DATA]" is a hidden section:
//     "[DATA]" hex(sender public key, 64 digits) hex(24-byte nonce || secretbox)
// and is replaced by the prefix followed by the plain text. Other lines pass unchanged.
// One object per thread; it caches the session keys of the last sender.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "key_file.h"

namespace log_reveal {

class Revealer {
 public:
  explicit Revealer(KeyPair const& keys);
  ~Revealer();
  Revealer(Revealer const&) = delete;
  Revealer& operator=(Revealer const&) = delete;

  enum class Result { Plain, Revealed, Failed };

  // Writes the line to show into `out`: the line itself unless it holds a hidden section that
  // could be opened. Failed (with `error` set and `out` the unchanged line) when the section is
  // damaged or was not written for this key.
  [[nodiscard]] Result reveal(std::string_view line, std::string& out, std::string& error);

 private:
  KeyPair keys;
  bool haveSender = false;
  std::array<unsigned char, 32> sender{};
  std::array<unsigned char, 32> receiveKey{};
};

}  // namespace log_reveal
