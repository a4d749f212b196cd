// Shared pieces of the queue tests: a queue against a real local server, handlers whose
// answers the test scripts, and a gate that server handlers wait on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/net_handler.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"

namespace net_testing {

using testing_support::CapturedLog;

using orvane::net::NetHandler;
using orvane::net::NetQueue;
using orvane::net::NetRequest;
using orvane::net::NetResult;

// Long enough never to be reached by a working test; ends a broken one instead of hanging.
inline constexpr auto kDeadline = std::chrono::seconds(60);

inline char const* name(NetResult result) {
  switch (result) {
    case NetResult::Pending:
      return "Pending";
    case NetResult::Success:
      return "Success";
    case NetResult::Failed:
      return "Failed";
    case NetResult::TimedOut:
      return "TimedOut";
    case NetResult::NoNetwork:
      return "NoNetwork";
    case NetResult::CouldNotResolve:
      return "CouldNotResolve";
    case NetResult::Aborted:
      return "Aborted";
  }
  return "?";
}

// Released by open() or when destroyed; waiting ends at the deadline at the latest.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kDeadline, [this] { return opened; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// Counts what is currently inside a server handler, and the most at any moment.
class Occupancy {
 public:
  void enter() {
    std::lock_guard lock(mutex);
    ++inside;
    most = std::max(most, inside);
    changed.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex);
    --inside;
    changed.notify_all();
  }
  // True once `count` are inside at the same time.
  bool waitFor(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return inside >= count; });
  }
  int maximum() {
    std::lock_guard lock(mutex);
    return most;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
};

// Answers finish from a script (the last answer repeats) and records each call.
class ScriptedHandler : public NetHandler {
 public:
  explicit ScriptedHandler(std::vector<std::int32_t> answers_) : answers(std::move(answers_)) {}
  std::int32_t finish(NetRequest* request) override {
    results.push_back(request->result);
    futureReadyDuringFinish = futureReadyDuringFinish ||
                              (done.valid() && done.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    std::size_t const index = std::min(results.size() - 1, answers.size() - 1);
    return answers[index];
  }
  std::int32_t write(NetRequest*, char const* data, std::size_t length) override {
    body.append(data, length);
    return 0;
  }

  std::vector<std::int32_t> answers;
  std::vector<NetResult> results;  // the result seen by each finish call
  std::string body;
  std::shared_future<void> done;  // when set, checked in each finish call
  bool futureReadyDuringFinish = false;
};

inline std::function<bool()> const kOnline = [] { return true; };

class QueueTest : public testing::Test {
 protected:
  // Starts the server (after the test registered its routes) and a queue that finds the
  // network up: traffic to 127.0.0.1 does not depend on the machine's interfaces.
  [[nodiscard]] bool start(std::string const& userAgent = "StonewickLauncher/1.0") {
    if (!orvane::net::initialize() || !server.start()) return false;
    queue = std::make_unique<NetQueue>(userAgent, kOnline);
    return true;
  }

  // Queues the request and waits for its future; false when the deadline passed.
  [[nodiscard]] bool perform(std::shared_ptr<NetRequest> const& request) {
    auto done = request->done.get_future();
    queue->queue_action(request);
    return done.wait_for(kDeadline) == std::future_status::ready;
  }

  CapturedLog log;
  testing_support::HttpTestServer server;
  Gate gate;  // opened before the server stops, after the queue is gone
  std::unique_ptr<NetQueue> queue;
};

}  // namespace net_testing
