#include "report_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <strings.h>

#include <cstdlib>

namespace sentry_testing {

namespace {

bool makeCertificate(std::string const& folder) {
  std::string const command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      folder + "/key.pem' -out '" + folder + "/cert.pem' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

std::string ReceivedEvent::header(std::string const& name) const {
  for (auto const& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

ReportServer::ReportServer(std::string project) : project_(std::move(project)) {
  if (!makeCertificate(dir_.path())) {
    ADD_FAILURE() << "openssl could not make a test certificate";
    return;
  }
  caFile_ = dir_ / "cert.pem";
  auto const key = dir_ / "key.pem";
  server_ = std::make_unique<httplib::SSLServer>(caFile_.c_str(), key.c_str());
  server_->Post("/api/" + project_ + "/store/", [this](httplib::Request const& request, httplib::Response& response) {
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
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (!server_->is_valid() || port_ <= 0) {
    ADD_FAILURE() << "the test report server could not listen on 127.0.0.1";
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReportServer::~ReportServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReportServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

void ReportServer::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<ReceivedEvent> ReportServer::waitForEvents(std::size_t count) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
  return events_;
}

std::vector<ReceivedEvent> ReportServer::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void ReportServer::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace sentry_testing
