/*
 * generateHex draws its bytes one at a time from randomByte, so an identifier from createHexId
 * opens the random device 16 times.
 */
#include "utils/random.h"

#include <random>

namespace util {

int randomByte() {
  std::random_device device("/dev/urandom");
  std::mt19937 generator(device());
  std::uniform_int_distribution<int> distribution(0, 255);
  return distribution(generator);
}

std::string generateHex(std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    int const byte = randomByte();
    // High digit first: byte 167 gives index 10, 'a', then 7, '7'.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

std::string createHexId() { return generateHex(16); }

}  // namespace util
