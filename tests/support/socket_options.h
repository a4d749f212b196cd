// Reads an option of the socket that a server, in this or another process, accepted for one of
// the test's own connections: the test sees the server's side of a real connection without the
// server's help. Needs the right to trace that process (the tests run as the same user).
//
// Thread safety: a plain function; callable from any thread.
#pragma once

#include <sys/types.h>

#include <optional>

namespace testing_support {

// Whether TCP_NODELAY is set on the socket of process `server` whose ends are those of the
// connected socket `client` (local and peer swapped). Absent when no such socket is found,
// e.g. before the server accepted the connection: exchange a request first.
[[nodiscard]] std::optional<bool> acceptedSocketNoDelay(pid_t server, int client);

}  // namespace testing_support
