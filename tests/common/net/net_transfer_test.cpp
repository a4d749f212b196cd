// What one transfer sends and receives, and how its outcome is classified.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "queue_fixture.h"

namespace net_testing {
namespace {

using orvane::net::Method;

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int closedPort() {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The address is zero-initialised, so bind gets port 0 and the kernel picks a free port, which
  // getsockname then reads back. listen is never called, so a connection to that port is refused.
  // If either call fails, the result stays 0.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// None leaves the request without a handler, which matters for classification: an unresolved host
// gives a different result with and without one.
enum class HandlerKind { None, Base, RefusesBody };

// The nonzero answer refuses the body. ScriptedHandler in the fixture returns 0 to accept data,
// while a 1 here must end the transfer as Failed.
class RefusingHandler : public NetHandler {
 public:
  std::int32_t write(NetRequest*, char const*, std::size_t) override { return 1; }
};

std::shared_ptr<NetHandler> makeHandler(HandlerKind kind) {
  switch (kind) {
    case HandlerKind::None:
      return nullptr;
    case HandlerKind::Base:
      return std::make_shared<NetHandler>();
    case HandlerKind::RefusesBody:
      return std::make_shared<RefusingHandler>();
  }
  return nullptr;
}

// The boundary lies between 399 and 400: 399 still counts as Success and 400 is already Failed,
// with no difference between a plain handler and none.
TEST_F(QueueTest, HttpStatusDecidesTheResultOfACompletedTransfer) {
  // The digits in the path choose the answer: a request for /status/404 captures "404" and is
  // answered with status 404.
  server.routes().Get(R"(/status/(\d+))", [](httplib::Request const& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1].str());
    response.set_content("status body", "text/plain");
  });
  ASSERT_TRUE(start());
  struct Case {
    HandlerKind handler;
    int status;
    NetResult result;
  } const cases[] = {
      {HandlerKind::None, 200, NetResult::Success}, {HandlerKind::None, 404, NetResult::Failed},
      {HandlerKind::Base, 200, NetResult::Success}, {HandlerKind::Base, 404, NetResult::Failed},
      {HandlerKind::Base, 399, NetResult::Success}, {HandlerKind::Base, 400, NetResult::Failed},
      {HandlerKind::Base, 503, NetResult::Failed},
  };
  for (auto const& row : cases) {
    std::string const label = "status " + std::to_string(row.status) + " handler " + std::to_string(int(row.handler));
    auto request = std::make_shared<NetRequest>(server.url("/status/" + std::to_string(row.status)));
    request->setHandler(makeHandler(row.handler));
    // perform returns false when the deadline passes, and the request may then still be in
    // progress. The ASSERT stops the test before it reads the request's fields.
    ASSERT_TRUE(perform(request)) << label;
    EXPECT_EQ(request->result, row.result) << label << ": " << name(request->result);
    EXPECT_EQ(request->httpStatus, row.status) << label;
    // A 404 or 503 is a completed transfer, so the error text stays empty even where the result is
    // Failed. The next test expects the opposite for transport failures.
    EXPECT_EQ(request->error, "") << label;
    EXPECT_EQ(request->primaryIp, "127.0.0.1") << label;
    // trackTime is left unset here, so no duration is recorded.
    EXPECT_EQ(request->elapsedMs, 0) << label;
  }
  // The log is shared by all rows and checked once after the loop: seven rows must leave seven
  // lines of each kind, the failed statuses included.
  EXPECT_EQ(log.count("NetQueue: Primary ip: 127.0.0.1, Host: 127.0.0.1"), std::size(cases));
  EXPECT_EQ(log.count("NetQueue: Action finished: "), std::size(cases));
}

TEST_F(QueueTest, TransportFailuresAreClassified) {
  server.routes().Get("/hold", [this](httplib::Request const&, httplib::Response& response) {
    gate.wait();
    response.set_content("late", "text/plain");
  });
  server.routes().Get("/body", [](httplib::Request const&, httplib::Response& response) {
    response.set_content("refused", "text/plain");
  });
  ASSERT_TRUE(start());
  std::string const refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
  struct Case {
    std::string url;
    HandlerKind handler;
    std::int64_t timeoutMs;
    NetResult result;
    std::string logged;  // the classification's line, followed by the address
  } const cases[] = {
      {refused, HandlerKind::None, 0, NetResult::Failed, "NetQueue: Action failed with result \""},
      {"http://nonexistent.invalid/x", HandlerKind::None, 0, NetResult::CouldNotResolve,
       "NetQueue: Failed to contact DNS servers: "},
      {"http://nonexistent.invalid/y", HandlerKind::Base, 0, NetResult::Failed,
       "NetQueue: Failed to contact DNS servers: "},
      {server.url("/hold"), HandlerKind::None, 300, NetResult::TimedOut, "NetQueue: Action timed out: "},
      {server.url("/body"), HandlerKind::RefusesBody, 0, NetResult::Failed,
       "NetQueue: Action failed in handler write: "},
  };
  for (auto const& row : cases) {
    auto request = std::make_shared<NetRequest>(row.url);
    request->setHandler(makeHandler(row.handler));
    request->timeoutMs = row.timeoutMs;
    ASSERT_TRUE(perform(request)) << row.url;
    EXPECT_EQ(request->result, row.result) << row.url << ": " << name(request->result);
    EXPECT_FALSE(request->error.empty()) << row.url;
    auto const lines = log.containing(row.logged);
    bool const named = std::any_of(lines.begin(), lines.end(), [&](std::string const& line) {
      return line.size() >= row.url.size() && line.compare(line.size() - row.url.size(), row.url.size(), row.url) == 0;
    });
    EXPECT_TRUE(named) << row.url << " has no line " << row.logged;
  }
  // The unexpected failure names libcurl's text and code.
  EXPECT_EQ(log.count("NetQueue: Action failed with result \""), 1u);
  EXPECT_EQ(
      log.after("NetQueue: Action failed with result \"").front().find("\" (7) : " + refused) == std::string::npos,
      false);
  EXPECT_EQ(log.count("NetQueue: No ip address available. Error code 6, Host: nonexistent.invalid"), 2u);
  EXPECT_EQ(log.containing("NetQueue: Action failed in handler write: ").front().rfind("[Warning: ", 0), 0u);
}

// The fixed seed gives the same bytes on every run. About one byte in seven is forced to zero, so
// code that treats the body as a C string would cut it short.
std::string binaryBody(std::size_t size) {
  std::mt19937 random(42);
  std::string body(size, '\0');
  for (auto& c : body) c = static_cast<char>(random() % 7 == 0 ? 0 : random());
  return body;
}

TEST_F(QueueTest, UploadsArriveIntactAlsoWhenARedirectMakesThemResend) {
  struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> requests;  // method, body at /echo
  };
  auto received = std::make_shared<Received>();
  auto echo = [received](httplib::Request const& request, httplib::Response& response) {
    std::lock_guard lock(received->mutex);
    received->requests.emplace_back(request.method, request.body);
    response.set_content("ok", "text/plain");
  };
  auto moved = [this](int status) {
    return [this, status](httplib::Request const&, httplib::Response& response) {
      response.set_redirect(server.url("/echo"), status);
    };
  };
  server.routes().Post("/echo", echo).Put("/echo", echo).Delete("/echo", echo).Get("/echo", echo);
  server.routes().Post("/moved", moved(307)).Put("/moved", moved(308));
  ASSERT_TRUE(start());

  std::string const body = binaryBody(300 * 1024);
  struct Case {
    Method method;
    char const* path;
    char const* sentMethod;
    bool bodySent;
  } const cases[] = {
      {Method::Post, "/echo", "POST", true},      {Method::Put, "/echo", "PUT", true},
      {Method::Post, "/moved", "POST", true},     {Method::Put, "/moved", "PUT", true},
      {Method::Delete, "/echo", "DELETE", false}, {Method::Get, "/echo", "GET", false},
  };
  for (auto const& row : cases) {
    std::string const label = std::string(row.sentMethod) + " " + row.path;
    {
      std::lock_guard lock(received->mutex);
      received->requests.clear();
    }
    auto request = std::make_shared<NetRequest>(server.url(row.path));
    request->method = row.method;
    request->body = body;
    ASSERT_TRUE(perform(request)) << label;
    EXPECT_EQ(request->result, NetResult::Success) << label << ": " << name(request->result) << " " << request->error;
    std::lock_guard lock(received->mutex);
    ASSERT_EQ(received->requests.size(), 1u) << label;
    EXPECT_EQ(received->requests[0].first, row.sentMethod) << label;
    EXPECT_TRUE(received->requests[0].second == (row.bodySent ? body : std::string()))
        << label << ": " << received->requests[0].second.size() << " bytes arrived";
  }
  EXPECT_EQ(server.requestCount("/moved"), 2u);
}

TEST_F(QueueTest, SendsHeadersWithValuesAndTheUserAgent) {
  // Both objects are shared with the route, which stays registered on the server after this
  // function has returned.
  auto seen = std::make_shared<std::vector<httplib::Headers>>();
  auto mutex = std::make_shared<std::mutex>();
  server.routes().Get("/headers", [seen, mutex](httplib::Request const& request, httplib::Response& response) {
    std::lock_guard lock(*mutex);
    seen->push_back(request.headers);
    response.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(start("QueueAgent/2"));

  auto request = std::make_shared<NetRequest>(server.url("/headers"));
  // Covers headers that need special treatment: X-Empty has no value and must not be sent, and the
  // entry without a name must not keep the request from reaching the server.
  request->headers = {{"X-One", "1"}, {"X-Empty", ""}, {"", "nameless"}, {"X-Spaced", "a b"}};
  request->setContentType("text/first");
  // The second call must replace the first. The check below expects "text/second" as the only
  // Content-Type.
  request->setContentType("text/second");
  ASSERT_TRUE(perform(request));
  auto own = std::make_shared<NetRequest>(server.url("/headers"));
  // A user agent set on the request takes precedence over the one the queue was started with.
  own->userAgent = "Own/1";
  ASSERT_TRUE(perform(own));

  std::lock_guard lock(*mutex);
  ASSERT_EQ(seen->size(), 2u);
  // Collects each value stored under the name, so comparing with a one-element vector also proves
  // that the header was sent only once.
  auto const values = [](httplib::Headers const& headers, std::string const& name) {
    std::vector<std::string> found;
    for (auto [it, end] = headers.equal_range(name); it != end; ++it) found.push_back(it->second);
    return found;
  };
  auto const& first = (*seen)[0];
  EXPECT_EQ(values(first, "X-One"), std::vector<std::string>{"1"});
  EXPECT_EQ(values(first, "X-Spaced"), std::vector<std::string>{"a b"});
  EXPECT_TRUE(values(first, "X-Empty").empty());
  EXPECT_EQ(values(first, "Content-Type"), std::vector<std::string>{"text/second"});
  EXPECT_EQ(values(first, "User-Agent"), std::vector<std::string>{"QueueAgent/2"});
  // The request sets no such header, so the transfer must offer encodings by itself. The next test
  // relies on this to get a compressed answer.
  EXPECT_FALSE(values(first, "Accept-Encoding").empty());
  EXPECT_EQ(values((*seen)[1], "User-Agent"), std::vector<std::string>{"Own/1"});
}

TEST_F(QueueTest, SendsCookiesAndRecordsResponseHeaders) {
  auto cookies = std::make_shared<std::string>();
  server.routes().Get("/cookies", [cookies](httplib::Request const& request, httplib::Response& response) {
    *cookies = request.get_header_value("Cookie");
    response.set_header("X-Reply", "yes");
    response.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(start());
  std::string body;
  auto request = std::make_shared<NetRequest>(server.url("/cookies"));
  // Each pair is looked up separately below, so the order and separators in the Cookie header are
  // left open.
  request->cookies = {{"alpha", "1"}, {"beta", "two"}, {"gamma", "3"}};
  // The handler writes through the pointer during the transfer, so body must stay alive until
  // perform has returned and is read only after that.
  request->setHandler(std::make_shared<orvane::net::SaveToString>(&body));
  ASSERT_TRUE(perform(request));
  EXPECT_EQ(request->result, NetResult::Success);
  for (char const* cookie : {"alpha=1", "beta=two", "gamma=3"})
    EXPECT_NE(cookies->find(cookie), std::string::npos) << cookie << " missing from: " << *cookies;
  EXPECT_EQ(request->responseHeaders["X-Reply"], "yes");
  EXPECT_EQ(request->responseHeaders["Content-Type"], "text/plain");
  // The server compresses text for a client that accepts encodings; the handler gets it decoded.
  EXPECT_FALSE(request->responseHeaders["Content-Encoding"].empty());
  EXPECT_EQ(body, "ok");
}

TEST_F(QueueTest, ResumesADownloadAtTheGivenOffset) {
  server.routes().Get("/file", [](httplib::Request const&, httplib::Response& response) {
    response.set_content("0123456789", "application/octet-stream");
  });
  ASSERT_TRUE(start());
  std::string body;
  auto request = std::make_shared<NetRequest>(server.url("/file"));
  // The file has ten bytes, so offset 6 leaves bytes 6 to 9, "6789". Status 206 shows that the
  // server sent just that part, rather than the client dropping the start of a full answer.
  request->resumeFrom = 6;
  request->setHandler(std::make_shared<orvane::net::SaveToString>(&body));
  ASSERT_TRUE(perform(request));
  EXPECT_EQ(request->result, NetResult::Success);
  EXPECT_EQ(request->httpStatus, 206);
  EXPECT_EQ(body, "6789");
}

TEST_F(QueueTest, LogsNameOnlyTheHostWhenAskedAndTrackTime) {
  server.routes().Get("/secret/path", [](httplib::Request const&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(start());
  auto request = std::make_shared<NetRequest>(server.url("/secret/path"));
  request->logHostOnly = true;
  request->trackTime = true;
  ASSERT_TRUE(perform(request));
  // No line in the whole log may contain the path. The two checks below also compare the complete
  // rest of the line, so the port must be missing as well.
  EXPECT_EQ(log.count("/secret/path"), 0u);
  EXPECT_EQ(log.after("NetQueue: Starting net action "), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(log.after("NetQueue: Action finished: "), std::vector<std::string>{"127.0.0.1"});
  EXPECT_NE(request->startTime, std::chrono::steady_clock::time_point{});
  // A quick local transfer may measure as 0, so only a negative duration fails. The start time
  // above is what shows that tracking ran.
  EXPECT_GE(request->elapsedMs, 0);
}

// The base64 SHA-256 of the public key in a PEM certificate, as pinned.
std::string publicKeyPin(std::string const& certificateFile) {
  // Stays empty when the file cannot be opened or parsed, or when hashing fails, so a caller must
  // check for an empty pin before using it.
  std::string pin;
  if (FILE* file = std::fopen(certificateFile.c_str(), "r")) {
    if (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
      // With a null pointer, i2d_PUBKEY allocates the buffer itself, and it must be released with
      // OPENSSL_free. The key from X509_get0_pubkey still belongs to the certificate and is not
      // freed separately.
      unsigned char* der = nullptr;
      int const length = i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned digestLength = 0;
      if (length > 0 && EVP_Digest(der, length, digest, &digestLength, EVP_sha256(), nullptr) == 1) {
        // Base64 turns every 3 bytes into 4 characters, so a 32-byte SHA-256 digest becomes 44.
        // EVP_EncodeBlock also writes a closing NUL, which its returned length leaves out.
        unsigned char encoded[4 * EVP_MAX_MD_SIZE];
        int const encodedLength = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
        pin.assign(reinterpret_cast<char*>(encoded), encodedLength);
      }
      OPENSSL_free(der);
      X509_free(certificate);
    }
    std::fclose(file);
  }
  return pin;
}

// Redirects between a plain and a secure server, and what the secure side checks.
class SecureTest : public QueueTest {
 protected:
  void SetUp() override {
    // Both servers get the same three routes, so a test can start on either side and be sent to
    // either side. /end answers with its own server's address, which lets the body show where a
    // request arrived.
    for (auto* each : {&server, &secure}) {
      each->routes().Get("/to-http", [this](httplib::Request const&, httplib::Response& response) {
        response.set_redirect(server.url("/end"));
      });
      each->routes().Get("/to-https", [this](httplib::Request const&, httplib::Response& response) {
        response.set_redirect(secure.url("/end"));
      });
      each->routes().Get("/end", [each](httplib::Request const&, httplib::Response& response) {
        response.set_content(each->url(), "text/plain");
      });
    }
    ASSERT_TRUE(secure.start());
    ASSERT_TRUE(start());
  }

  // The order of these members matters: the certificates are created in this directory, and the
  // secure server is built from the certificates.
  testing_support::TempDir certificateDir;
  testing_support::TestCertificates certificates =
      testing_support::createTestCertificates(certificateDir.path()).value_or(testing_support::TestCertificates{});
  testing_support::HttpTestServer secure{certificates};
};

// Only the step from https down to http is refused. The other three combinations must arrive,
// which shows that redirects are not simply switched off.
TEST_F(SecureTest, AnHttpsAddressNeverFollowsARedirectToHttp) {
  struct Case {
    testing_support::HttpTestServer* from;
    char const* path;
    testing_support::HttpTestServer* to;
    bool arrives;
  } const cases[] = {
      {&secure, "/to-http", &server, false},
      {&server, "/to-http", &server, true},
      {&secure, "/to-https", &secure, true},
      {&server, "/to-https", &secure, true},
  };
  for (auto const& row : cases) {
    std::string const label = row.from->url(row.path);
    // Counts add up over the rows, so only the difference is checked. Before the last row the
    // secure /end has already been reached once, and the row must raise it from 1 to 2.
    std::size_t const arrivalsBefore = row.to->requestCount("/end");
    std::string body;
    auto request = std::make_shared<NetRequest>(row.from->url(row.path));
    request->caFile = secure.caFile();
    request->setHandler(std::make_shared<orvane::net::SaveToString>(&body));
    ASSERT_TRUE(perform(request)) << label;
    EXPECT_EQ(request->result, row.arrives ? NetResult::Success : NetResult::Failed)
        << label << ": " << name(request->result) << " " << request->error;
    EXPECT_EQ(row.to->requestCount("/end") - arrivalsBefore, row.arrives ? 1u : 0u) << label;
    // A refused redirect must also leave the body empty, so nothing from the redirect answer
    // itself may reach the handler.
    EXPECT_EQ(body, row.arrives ? row.to->url() : "") << label;
  }
  // The scheme is recognised whatever its case.
  auto shouted = std::make_shared<NetRequest>("HTTPS" + secure.url("/to-http").substr(5));
  shouted->caFile = secure.caFile();
  std::size_t const arrivalsBefore = server.requestCount("/end");
  std::size_t const redirectsBefore = secure.requestCount("/to-http");
  ASSERT_TRUE(perform(shouted));
  EXPECT_EQ(shouted->result, NetResult::Failed) << name(shouted->result);
  // The redirect route was reached, so the failure comes from refusing the redirect and not from
  // the connection or the certificate.
  EXPECT_EQ(secure.requestCount("/to-http"), redirectsBefore + 1);
  EXPECT_EQ(server.requestCount("/end"), arrivalsBefore);
}

TEST_F(SecureTest, VerifiesTheServerAndHonoursPins) {
  std::string const pin = publicKeyPin(certificates.certFile);
  ASSERT_FALSE(pin.empty());
  // Pins apply on top of the CA check. One match in the list is enough, and a list without a match
  // fails the transfer even though the CA is trusted.
  struct Case {
    char const* label;
    bool trustCa;
    std::vector<std::string> pins;
    NetResult result;
  } const cases[] = {
      {"untrusted", false, {}, NetResult::Failed},
      {"trusted", true, {}, NetResult::Success},
      {"matching pin among others", true, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", pin}, NetResult::Success},
      {"other pin", true, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}, NetResult::Failed},
  };
  for (auto const& row : cases) {
    auto request = std::make_shared<NetRequest>(secure.url("/end"));
    // Without this file the request has nothing that vouches for the test server's certificate, so
    // verification must fail.
    if (row.trustCa) request->caFile = secure.caFile();
    request->pinnedPublicKeys = row.pins;
    ASSERT_TRUE(perform(request)) << row.label;
    EXPECT_EQ(request->result, row.result) << row.label << ": " << name(request->result) << " " << request->error;
  }
}

}  // namespace
}  // namespace net_testing
