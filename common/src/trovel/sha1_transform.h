// The SHA-1 compression function over whole 64-byte blocks, in two interchangeable forms: one
// for processors with the x86 SHA extensions and a portable one. Both give identical results.
// The form in use is chosen once from CPUID; every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovel {

// Runs `blocks` consecutive 64-byte blocks starting at `data` through the compression function,
// updating the five chaining words in `state`.
using Sha1BlockFunction = void (*)(std::uint32_t state[5], unsigned char const* data, std::size_t blocks);

void sha1TransformPortable(std::uint32_t state[5], unsigned char const* data, std::size_t blocks);
// Only valid when sha1ExtensionsAvailable() is true.
void sha1TransformExtensions(std::uint32_t state[5], unsigned char const* data, std::size_t blocks);
// Whether this processor has the SHA extensions and SSE4.1 (read from CPUID once).
bool sha1ExtensionsAvailable();

enum class Sha1Transform { Portable, Extensions };

// The block function every SHA1 object uses now.
Sha1BlockFunction sha1ActiveTransform();
Sha1Transform sha1ActiveTransformKind();
// Test and benchmark hook: makes every SHA1 use `kind` from the next update on. Returns false
// and changes nothing when the processor cannot run it.
bool sha1ForceTransform(Sha1Transform kind);

}  // namespace trovel
