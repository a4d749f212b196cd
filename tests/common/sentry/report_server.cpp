#include "report_server.h"

#include <strings.h>

#include <chrono>

namespace sentry_testing {

std::string ReceivedEvent::header(std::string const& name) const {
  for (auto const& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

ReportServer::ReportServer(std::string project) : project_(std::move(project)) {
  server_.routes().Post(
      "/api/" + project_ + "/store/", [this](httplib::Request const& request, httplib::Response& response) {
        Answer answer;
        {
          std::lock_guard lock(mutex_);
          events_.push_back({request.path, request.body, {request.headers.begin(), request.headers.end()}});
          answer = answer_;
        }
        arrived_.notify_all();
        response.status = answer.status;
        for (auto const& [name, value] : answer.headers) response.set_header(name, value);
        response.set_content(answer.body, "application/json");
      });
  [[maybe_unused]] bool const started = server_.start();
}

std::string ReportServer::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void ReportServer::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<ReceivedEvent> ReportServer::waitForEvents(std::size_t count) {
  std::unique_lock lock(mutex_);
  // The predicate also counts events that arrived before the wait. After a timeout the list may be
  // shorter than count, so callers must check its size.
  arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
  return events_;
}

std::vector<ReceivedEvent> ReportServer::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace sentry_testing
