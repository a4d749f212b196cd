#include "utils/thread_name.h"

#include <pthread.h>

#include <string>

namespace utils {

void set_thread_name(std::string_view name) {
  // Darwin names only the calling thread, up to 63 bytes (MAXTHREADNAMESIZE with the zero).
  constexpr std::size_t kMaxLength = 63;
  std::string const cut(name.substr(0, kMaxLength));
  (void)pthread_setname_np(cut.c_str());
}

}  // namespace utils
