#include "utils/processors.h"

#include <algorithm>
#include <thread>

namespace utils {

// Darwin has no affinity masks to respect.
int usable_processors() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

}  // namespace utils
