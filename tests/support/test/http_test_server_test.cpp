#include "support/http_test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/connection.h"
#include "support/socket_options.h"

namespace {

using testing_support::HttpTestServer;

// Without TCP_NODELAY every small answer waits for the client's delayed ACK, which makes
// tests of many small downloads slow and hides the real cost of a request.
TEST(HttpTestServer, AcceptedConnectionsSendWithoutDelay) {
  for (HttpTestServer::Scheme const scheme : {HttpTestServer::Scheme::Http, HttpTestServer::Scheme::Https}) {
    SCOPED_TRACE(scheme == HttpTestServer::Scheme::Http ? "http" : "https");
    HttpTestServer server(scheme);
    server.routes().Get("/small", [](auto const&, auto& response) { response.set_content("x", "text/plain"); });
    ASSERT_TRUE(server.start());
    testing_support::Connection connection(server.port());
    ASSERT_TRUE(connection.ok());
    if (scheme == HttpTestServer::Scheme::Http) {
      EXPECT_NE(connection.getHead("/small").find("200 OK"), std::string::npos);
    } else {
      // No TLS needed: the server accepts the connection and waits for a handshake.
      ASSERT_EQ(::write(connection.socket(), "\x16", 1), 1);
    }
    std::optional<bool> noDelay;
    for (int attempt = 0; attempt < 200 && !noDelay; ++attempt) {
      noDelay = testing_support::acceptedSocketNoDelay(getpid(), connection.socket());
      if (!noDelay) usleep(5000);
    }
    ASSERT_TRUE(noDelay.has_value()) << "the server's end of the connection was not found";
    EXPECT_TRUE(*noDelay);
  }
}

}  // namespace
