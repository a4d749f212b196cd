// Random bytes and hexadecimal identifiers (report and event ids). Each call opens its own
// random device and generator, so the functions hold no shared state and are thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace util {

// A uniformly drawn integer 0..255 from an MT19937 seeded by one value of "/dev/urandom".
// Throws std::system_error (from std::random_device) when the device cannot be opened or read.
int randomByte();

// `count` random bytes as 2 * count lower-case hexadecimal digits.
std::string generateHex(std::size_t count);

// generateHex(16): a 32-digit identifier.
std::string createHexId();

}  // namespace util
