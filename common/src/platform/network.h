// Whether the machine has a usable network interface. Stateless; safe from any thread.
#pragma once

namespace orvane::platform {

// True when some interface that is up, running and not a loopback carries an IPv4 or IPv6
// address; false otherwise and when the interfaces cannot be listed.
[[nodiscard]] bool hasNetworkAccess();

}  // namespace orvane::platform
