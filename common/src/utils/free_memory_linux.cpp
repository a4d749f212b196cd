#include "utils/free_memory.h"

#include <malloc.h>

namespace utils {

// glibc releases every whole free page of its arenas, not only the top of the heap.
void return_free_memory() { (void)::malloc_trim(0); }

}  // namespace utils
