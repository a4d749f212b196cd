// Hands the pages of freed heap memory back to the system. A large structure freed in many small
// blocks leaves its pages resident in the process, since the allocator returns only the top of
// its heap on its own; what is allocated afterwards then adds to them. Any thread may call it.
#pragma once

namespace utils {

// Returns what the allocator can; nothing happens where it cannot say (no failure to report).
void return_free_memory();

}  // namespace utils
