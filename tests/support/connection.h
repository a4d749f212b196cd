// A plain TCP connection from the test to a server on 127.0.0.1, for asking it exactly what a
// test wants on one connection that stays open. One object per connection; not thread-safe.
#pragma once

#include <string>

namespace testing_support {

class Connection {
 public:
  // Connects to 127.0.0.1:`port`; see ok().
  explicit Connection(int port);
  ~Connection();
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  [[nodiscard]] bool ok() const { return fd >= 0; }
  int socket() const { return fd; }
  // Sends a GET of `path` that keeps the connection open and reads the head of the answer (up
  // to the blank line); empty when the connection fails first.
  [[nodiscard]] std::string getHead(std::string const& path);

 private:
  int fd = -1;
};

}  // namespace testing_support
