#include "utils/free_memory.h"

#include <malloc/malloc.h>

namespace utils {

// Every zone of the default allocator gives back what it can.
void return_free_memory() { (void)::malloc_zone_pressure_relief(nullptr, 0); }

}  // namespace utils
