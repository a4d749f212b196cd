#include "utils/thread_name.h"

#include <pthread.h>

#include <string>

namespace utils {

void set_thread_name(std::string_view name) {
  constexpr std::size_t kMaxLength = 15;  // 16 bytes with the terminating zero
  std::string const cut(name.substr(0, kMaxLength));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace utils
