// A report service for tests: an HTTPS server on 127.0.0.1 (ephemeral port, certificate made
// for the run) that records every event posted to "/api/<project>/store/" and answers with a
// configurable status, headers and body. Thread-safe: the server thread records, tests read.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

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
  ~ReportServer();
  ReportServer(ReportServer const&) = delete;
  ReportServer& operator=(ReportServer const&) = delete;

  // "127.0.0.1:<port>": the host to configure the client with.
  std::string host() const;
  std::string const& project() const { return project_; }
  // The PEM file of the certificate the server presents (its own CA).
  std::string const& caFile() const { return caFile_; }

  void setAnswer(Answer answer);
  // Waits (up to a generous deadline, to end a broken test instead of hanging) until at least
  // `count` events arrived; returns all received so far.
  std::vector<ReceivedEvent> waitForEvents(std::size_t count);
  std::vector<ReceivedEvent> events() const;
  void clear();

 private:
  std::string project_;
  testing_support::TempDir dir_;
  std::string caFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedEvent> events_;
  Answer answer_;
};

}  // namespace sentry_testing
