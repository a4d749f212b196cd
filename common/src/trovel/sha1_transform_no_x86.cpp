// Processors without the x86 SHA extensions: the portable form is the only one, and the
// extensions form stands in for it so that every caller keeps working.
#include "trovel/sha1_transform.h"

namespace trovel {

void sha1TransformExtensions(std::uint32_t state[5], unsigned char const* data, std::size_t blocks) {
  sha1TransformPortable(state, data, blocks);
}

bool sha1ExtensionsAvailable() { return false; }

}  // namespace trovel
