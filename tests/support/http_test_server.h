// An HTTP or HTTPS server for tests: cpp-httplib on 127.0.0.1, on a port the system picks,
// served from threads of its own.
//
//     testing_support::HttpTestServer server;                    // or (Scheme::Https)
//     server.routes().Get("/a", [](auto const&, auto& res) { res.set_content("x", "text/plain"); });
//     ASSERT_TRUE(server.start());
//     auto request = std::make_shared<NetRequest>(server.url("/a"));
//     request->caFile = server.caFile();                          // HTTPS: trust its CA
//
// Register every route before start(). Handlers run on up to kThreads server threads at once,
// so what they share with the test needs a lock. The destructor stops the server and joins
// its threads: a handler that blocks must be released before that. Creating a server makes the
// process ignore SIGPIPE (a client that hangs up must not end the test process).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

// PEM files of a throw-away certificate authority and of a server certificate it signed for
// 127.0.0.1 and localhost.
struct TestCertificates {
  std::string caFile;    // what a client trusts
  std::string certFile;  // what the server presents
  std::string keyFile;   // the server's private key
};

// Makes the files in `folder` with the `openssl` command. Nothing (and a test failure) when a
// command fails.
[[nodiscard]] std::optional<TestCertificates> createTestCertificates(std::string const& folder);

class HttpTestServer {
 public:
  enum class Scheme { Http, Https };
  static constexpr std::size_t kThreads = 16;

  // Https makes certificates of its own in a private temporary folder.
  explicit HttpTestServer(Scheme scheme = Scheme::Http);
  // HTTPS with the given certificates, e.g. one CA shared by several servers.
  explicit HttpTestServer(TestCertificates const& certificates);
  ~HttpTestServer();

  HttpTestServer(HttpTestServer const&) = delete;
  HttpTestServer& operator=(HttpTestServer const&) = delete;

  // Where routes are registered, before start().
  httplib::Server& routes() { return *server; }
  // Binds 127.0.0.1 on a free port and serves until destruction. False (and a test failure)
  // when that fails.
  [[nodiscard]] bool start();

  int port() const { return boundPort; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", followed by `path`.
  std::string url(std::string_view path = "") const;
  // The CA file a client must trust for HTTPS; empty for HTTP.
  std::string const& caFile() const { return certificates.caFile; }

  // "<METHOD> <path>" of every request received so far, in order of arrival.
  std::vector<std::string> requests() const;
  // How many requests asked for `path` (any method).
  std::size_t requestCount(std::string_view path) const;

 private:
  void setUp();

  bool secure = false;
  std::unique_ptr<TempDir> certificateDir;
  TestCertificates certificates;
  std::unique_ptr<httplib::Server> server;
  int boundPort = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> received;  // guarded by `mutex`
};

}  // namespace testing_support
