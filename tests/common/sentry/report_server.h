// A report service for tests: an HTTPS test server on 127.0.0.1 that records every event posted
// to "/api/<project>/store/" and answers with a configurable status, headers and body.
// Thread-safe: the server threads record, tests read.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace sentry_testing {

struct ReceivedEvent {
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string header(std::string const& name) const;
};

struct Answer {
  int status = 200;
  std::multimap<std::string, std::string> headers;
  std::string body = R"({"id":"0123456789abcdef0123456789abcdef"})";
};

class ReportServer {
 public:
  explicit ReportServer(std::string project = "4711");
  ReportServer(ReportServer const&) = delete;
  ReportServer& operator=(ReportServer const&) = delete;

  // "127.0.0.1:<port>": the host to configure the client with.
  std::string host() const;
  std::string const& project() const { return project_; }
  // The CA file a client trusts for this server.
  std::string const& caFile() const { return server_.caFile(); }

  void setAnswer(Answer answer);
  // Waits (up to a generous deadline, to end a broken test instead of hanging) until at least
  // `count` events arrived; returns all received so far.
  std::vector<ReceivedEvent> waitForEvents(std::size_t count);
  std::vector<ReceivedEvent> events() const;

 private:
  std::string project_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedEvent> events_;
  Answer answer_;
  // Last, so that it stops (and joins its threads) before the members its handler uses die.
  testing_support::HttpTestServer server_{testing_support::HttpTestServer::Scheme::Https};
};

}  // namespace sentry_testing
