/*
 * Walks the system's interface list and stops at the first entry that qualifies.
 */
#include "platform/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <memory>

namespace orvane::platform {
namespace {

struct InterfaceListDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

bool hasNetworkAccess() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return false;
  std::unique_ptr<ifaddrs, InterfaceListDeleter> const list(raw);
  constexpr unsigned kMask = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  for (ifaddrs const* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, and the family is read through this
    // pointer below.
    if (entry->ifa_addr == nullptr) continue;
    // Masking with the loopback bit but leaving it out of the expected value demands that it be
    // clear.
    if ((entry->ifa_flags & kMask) != (IFF_UP | IFF_RUNNING)) continue;
    int const family = entry->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) return true;
  }
  return false;
}

}  // namespace orvane::platform
