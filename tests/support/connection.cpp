/*
 * Opens one loopback TCP connection and sends GET requests over it, with the descriptor doubling
 * as the state: -1 means no connection.
 */
#include "support/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {

Connection::Connection(int port) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Keeps the destructor from closing this descriptor a second time.
    fd = -1;
  }
}

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

std::string Connection::getHead(std::string const& path) {
  std::string const request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return {};
  // Reading one byte at a time stops right after the blank line, leaving any body in the socket
  // for the caller.
  std::string answer;
  char c = 0;
  while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) answer += c;
  return answer;
}

}  // namespace testing_support
