// How many processors the process can use at once, to size pools of worker threads. Any thread
// may call it.
#pragma once

namespace utils {

// The processors the calling thread may run on: on Linux those of its affinity mask (a process
// limited to some cores, by `taskset` or a container, counts only those), elsewhere all of them.
// At least 1, also when the count cannot be read.
[[nodiscard]] int usable_processors();

}  // namespace utils
