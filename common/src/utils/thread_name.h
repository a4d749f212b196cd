// Names the calling thread for debuggers and process listings. Affects only the calling thread.
#pragma once

#include <string_view>

namespace utils {

// Sets the calling thread's name; on Linux only the first 15 bytes are kept (the kernel's limit),
// on macOS the first 63.
// Failures are ignored: a thread name is a debugging aid.
void set_thread_name(std::string_view name);

}  // namespace utils
