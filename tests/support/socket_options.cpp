/*
 * Finds the server's end of a loopback or other TCP connection by going through the server
 * process's descriptors and asking the kernel about each socket. The addresses of the client's
 * socket are taken first; then each candidate is duplicated into this process through a pidfd, and
 * the one with the mirrored addresses answers the question. Descriptors that cannot be read or do
 * not match are passed over.
 */
#include "support/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace testing_support {
namespace {

// `length` starts as the capacity, and getsockname and getpeername overwrite it with the size they
// filled in.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
};

bool same(Address const& a, Address const& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

// Through syscall(): Debian 12's <sys/pidfd.h> declares the wrappers without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdGetfd(int pidfd, int fd) { return static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0)); }

// Owns a descriptor, with a negative value meaning none. It cannot be copied, because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  int fd;
};

}  // namespace

std::optional<bool> acceptedSocketNoDelay(pid_t server, int client) {
  Address local;
  Address peer;
  if (getsockname(client, reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0 ||
      getpeername(client, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length) != 0)
    return std::nullopt;
  Fd const process(pidfdOpen(server));
  if (process.fd < 0) return std::nullopt;
  std::error_code ec;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/fd", ec)) {
    std::error_code linkError;
    // A socket's link reads "socket:[inode]". A link that cannot be read gives an empty text and
    // is skipped too.
    if (std::filesystem::read_symlink(entry.path(), linkError).string().rfind("socket:", 0) != 0) continue;
    int number = 0;
    try {
      number = std::stoi(entry.path().filename().string());
    } catch (std::exception const&) {
      continue;
    }
    Fd const copy(pidfdGetfd(process.fd, number));
    // The descriptor may have been closed since the folder was listed.
    if (copy.fd < 0) continue;
    Address theirLocal;
    Address theirPeer;
    if (getsockname(copy.fd, reinterpret_cast<sockaddr*>(&theirLocal.storage), &theirLocal.length) != 0 ||
        getpeername(copy.fd, reinterpret_cast<sockaddr*>(&theirPeer.storage), &theirPeer.length) != 0)
      continue;
    // For a client at port 50000 connected to port 8080, the match has local port 8080 and peer
    // port 50000. The swap also rules out the client's own descriptor when `server` is this
    // process.
    if (!same(theirLocal, peer) || !same(theirPeer, local)) continue;
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(copy.fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return std::nullopt;
    return value != 0;
  }
  return std::nullopt;
}

}  // namespace testing_support
