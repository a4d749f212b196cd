// The queue's scheduling, retries, network check, aborts and shutdown.
#include "net/net_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "queue_fixture.h"

namespace net_testing {
namespace {

using namespace std::chrono_literals;

bool isReady(std::future<void> const& future) { return future.wait_for(0s) == std::future_status::ready; }

TEST_F(QueueTest, StartsRequestsInQueueOrderAndNeverMoreThanSixAtOnce) {
  struct Shared {
    Occupancy occupancy;
    Gate sixInside;
  };
  auto shared = std::make_shared<Shared>();
  server.routes().Get(R"(/slot/(\d+))", [shared](httplib::Request const& request, httplib::Response& response) {
    shared->occupancy.enter();
    // Nobody leaves before six are inside, so a working queue reaches exactly six.
    if (shared->occupancy.maximum() >= 6) shared->sixInside.open();
    shared->sixInside.wait();
    // Room for a seventh transfer to arrive, were the queue to start one.
    std::this_thread::sleep_for(100ms);
    shared->occupancy.leave();
    response.set_content(request.matches[1].str(), "text/plain");
  });
  ASSERT_TRUE(start());

  constexpr int kCount = 10;
  std::vector<std::shared_ptr<NetRequest>> requests;
  std::vector<std::string> bodies(kCount);
  std::vector<std::future<void>> futures;
  std::vector<std::string> urls;
  for (int i = 0; i < kCount; ++i) {
    urls.push_back(server.url("/slot/" + std::to_string(i)));
    requests.push_back(std::make_shared<NetRequest>(urls.back()));
    requests.back()->setHandler(std::make_shared<orvane::net::SaveToString>(&bodies[i]));
    futures.push_back(requests.back()->done.get_future());
  }
  for (auto const& request : requests) queue->queue_action(request);

  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(futures[i].wait_for(kDeadline), std::future_status::ready) << "request " << i;
    EXPECT_EQ(requests[i]->result, NetResult::Success) << "request " << i << ": " << name(requests[i]->result);
    EXPECT_EQ(bodies[i], std::to_string(i));
  }
  EXPECT_EQ(shared->occupancy.maximum(), 6);
  EXPECT_EQ(log.after("NetQueue: Starting net action "), urls);
}

TEST_F(QueueTest, AHandlerAnsweringRetryTwiceGetsThreeTransfersAndOneCompletion) {
  server.routes().Get("/again", [](httplib::Request const&, httplib::Response& response) {
    response.set_content("body", "text/plain");
  });
  ASSERT_TRUE(start());
  auto request = std::make_shared<NetRequest>(server.url("/again"));
  auto handler = std::make_shared<ScriptedHandler>(std::vector<std::int32_t>{2, 2, 0});
  request->setHandler(handler);
  auto done = request->done.get_future().share();
  handler->done = done;
  queue->queue_action(request);

  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(server.requestCount("/again"), 3u);
  EXPECT_EQ(handler->results, (std::vector<NetResult>(3, NetResult::Success)));
  EXPECT_FALSE(handler->futureReadyDuringFinish);
  EXPECT_EQ(request->result, NetResult::Success);
  EXPECT_EQ(handler->body, "bodybodybody");  // the scripted handler keeps what it got
  EXPECT_EQ(log.count("NetQueue: Action should retry: " + request->url), 2u);
  EXPECT_EQ(log.count("NetQueue: Action finalized: " + request->url), 1u);
}

TEST_F(QueueTest, SaveToStringKeepsOnlyTheBodyOfTheLastAttempt) {
  struct Case {
    std::int32_t maxRetries;
    std::size_t attempts;
    char const* body;
  } const cases[] = {{0, 1, "attempt 1"}, {2, 3, "attempt 3"}};
  auto counter = std::make_shared<std::atomic<int>>(0);
  server.routes().Get(R"(/flaky/\d+)", [counter](httplib::Request const&, httplib::Response& response) {
    response.status = 500;
    response.set_content("attempt " + std::to_string(++*counter), "text/plain");
  });
  ASSERT_TRUE(start());
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    *counter = 0;
    std::string const path = "/flaky/" + std::to_string(row);
    std::string target;
    auto request = std::make_shared<NetRequest>(server.url(path));
    auto handler = std::make_shared<orvane::net::SaveToString>(&target, cases[row].maxRetries);
    request->setHandler(handler);
    ASSERT_TRUE(perform(request)) << "maxRetries " << cases[row].maxRetries;
    EXPECT_EQ(server.requestCount(path), cases[row].attempts) << "maxRetries " << cases[row].maxRetries;
    EXPECT_EQ(target, cases[row].body) << "maxRetries " << cases[row].maxRetries;
    EXPECT_EQ(request->result, NetResult::Failed) << name(request->result);
    EXPECT_EQ(request->httpStatus, 500);
    EXPECT_EQ(handler->retries, cases[row].maxRetries);
  }
}

TEST(QueueNetworkCheck, WithoutNetworkRequestsAreAnsweredAtOnceWithoutAConnection) {
  CapturedLog log;
  ASSERT_TRUE(orvane::net::initialize());
  testing_support::HttpTestServer server;
  ASSERT_TRUE(server.start());
  std::atomic<int> checks{0};
  NetQueue queue("agent", [&checks] {
    ++checks;
    return false;
  });

  auto plain = std::make_shared<NetRequest>(server.url("/plain"));
  auto plainDone = plain->done.get_future();
  queue.queue_action(plain);
  ASSERT_EQ(plainDone.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(plain->result, NetResult::NoNetwork) << name(plain->result);
  EXPECT_EQ(plain->error, "No network connection available");
  EXPECT_EQ(log.count("NetQueue: No connection available for " + plain->url), 1u);

  // A handler that keeps asking for a retry gets the same answer on each pass.
  auto retried = std::make_shared<NetRequest>(server.url("/retried"));
  auto handler = std::make_shared<ScriptedHandler>(std::vector<std::int32_t>{2, 2, 2, 1});
  retried->setHandler(handler);
  auto retriedDone = retried->done.get_future();
  queue.queue_action(retried);
  ASSERT_EQ(retriedDone.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(handler->results, (std::vector<NetResult>(4, NetResult::NoNetwork)));
  EXPECT_EQ(retried->result, NetResult::NoNetwork) << name(retried->result);
  EXPECT_EQ(retried->error, "No network connection available");
  EXPECT_EQ(log.count("NetQueue: No connection available for " + retried->url), 4u);

  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(log.count("NetQueue: Starting net action"), 0u);
  // The answer is kept for 30 seconds.
  EXPECT_EQ(checks.load(), 1);
}

class CountingHandler : public NetHandler {
 public:
  std::int32_t finish(NetRequest* request) override {
    ++finishes;
    return NetHandler::finish(request);
  }
  std::atomic<int> finishes{0};
};

TEST_F(QueueTest, ShutdownAbortsRunningAndWaitingRequests) {
  auto occupancy = std::make_shared<Occupancy>();
  server.routes().Get(R"(/hold/\d+)", [this, occupancy](httplib::Request const&, httplib::Response& response) {
    occupancy->enter();
    gate.wait();
    occupancy->leave();
    response.set_content("late", "text/plain");
  });
  ASSERT_TRUE(start());

  std::vector<std::shared_ptr<NetRequest>> requests;
  std::vector<std::shared_ptr<CountingHandler>> handlers;
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 9; ++i) {
    requests.push_back(std::make_shared<NetRequest>(server.url("/hold/" + std::to_string(i))));
    handlers.push_back(std::make_shared<CountingHandler>());
    requests.back()->setHandler(handlers.back());
    futures.push_back(requests.back()->done.get_future());
    queue->queue_action(requests.back());
  }
  ASSERT_TRUE(occupancy->waitFor(6));

  queue->shutdown();
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(isReady(futures[i])) << "request " << i;
    EXPECT_EQ(requests[i]->result, NetResult::Aborted) << "request " << i << ": " << name(requests[i]->result);
    EXPECT_EQ(handlers[i]->finishes.load(), 1) << "request " << i;
  }
  EXPECT_EQ(log.count("NetQueue: Aborting (6) in progress requests"), 1u);
  EXPECT_EQ(log.count("NetQueue: Aborting (3) queued requests"), 1u);
  EXPECT_EQ(occupancy->maximum(), 6);
  for (int i = 6; i < 9; ++i) EXPECT_EQ(server.requestCount("/hold/" + std::to_string(i)), 0u) << "request " << i;

  // After shutdown a request is answered at once.
  auto late = std::make_shared<NetRequest>(server.url("/hold/late"));
  auto lateHandler = std::make_shared<CountingHandler>();
  late->setHandler(lateHandler);
  auto lateDone = late->done.get_future();
  queue->queue_action(late);
  EXPECT_TRUE(isReady(lateDone));
  EXPECT_EQ(late->result, NetResult::Aborted) << name(late->result);
  EXPECT_EQ(lateHandler->finishes.load(), 1);

  std::vector<std::string> const sequence = {"NetQueue: Initiating shutdown.",
                                             "NetQueue: Waiting for worker thread to finish...",
                                             "NetQueue: Worker thread shutting down.", "NetQueue: Done."};
  for (auto const& text : sequence) EXPECT_EQ(log.count(text), 1u) << text;
  queue.reset();
  EXPECT_EQ(log.count("NetQueue: No thread currently running"), 1u);
  EXPECT_EQ(log.count("NetQueue: Initiating shutdown."), 2u);
}

// Names of this process's threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(QueueLifecycle, StartsAndStopsItsNamedWorker) {
  CapturedLog log;
  auto const workers = [] {
    auto const names = threadNames();
    return std::count(names.begin(), names.end(), "NetQueue::threa");  // the kernel keeps 15 bytes
  };
  auto const before = workers();
  {
    NetQueue queue("agent", kOnline);
    EXPECT_EQ(workers(), before + 1);
  }
  // (An ended thread may stay listed for a moment after the join, so its absence is not checked.)
  std::vector<std::string> const sequence = {"NetQueue: Setting up.",
                                             "NetQueue: worker thread started.",
                                             "NetQueue: Initiating shutdown.",
                                             "NetQueue: Waiting for worker thread to finish...",
                                             "NetQueue: Worker thread shutting down.",
                                             "NetQueue: Done."};
  for (auto const& text : sequence) EXPECT_EQ(log.count(text), 1u) << text;
  EXPECT_EQ(log.count("NetQueue: Aborting"), 0u);
}

// A slow download: one piece, then nothing until the test ends. (Not a text type, which the
// server would compress and so hold back.)
class AbortTest : public QueueTest {
 protected:
  void SetUp() override {
    server.routes().Get(R"(/slow/\d+)", [this](httplib::Request const&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [this](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                sink.write("first piece", 11);
                                                firstPieceSent.open();
                                                return true;
                                              }
                                              gate.wait();
                                              sink.done();
                                              return true;
                                            });
    });
    ASSERT_TRUE(start());
  }
  Gate firstPieceSent;
};

class AbortingHandler : public orvane::net::RetryHandler {
 public:
  explicit AbortingHandler(std::int32_t maxRetries) : RetryHandler(maxRetries) {}
  std::int32_t write(NetRequest* request, char const*, std::size_t) override {
    request->abortRequested = 1;
    return 0;
  }
  std::int32_t finish(NetRequest* request) override {
    results.push_back(request->result);
    return RetryHandler::finish(request);
  }
  void reset() override {}
  std::vector<NetResult> results;
};

TEST_F(AbortTest, AbortRequestedFromAnotherThreadEndsARequestWithoutHandlerAborted) {
  auto request = std::make_shared<NetRequest>(server.url("/slow/1"));
  auto done = request->done.get_future();
  queue->queue_action(request);
  firstPieceSent.wait();
  request->abortRequested = 1;
  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(request->result, NetResult::Aborted) << name(request->result);
  EXPECT_FALSE(request->error.empty());
  EXPECT_EQ(request->httpStatus, 200);
  EXPECT_EQ(log.count("NetQueue: Action aborted: " + request->url), 1u);
}

TEST_F(AbortTest, AbortFromTheHandlersWriteEndsFailedAndARetryStopsAgain) {
  struct Case {
    std::int32_t maxRetries;
    std::vector<NetResult> seenByFinish;
  } const cases[] = {{0, {NetResult::Aborted}}, {1, {NetResult::Aborted, NetResult::Aborted}}};
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    auto request = std::make_shared<NetRequest>(server.url("/slow/" + std::to_string(10 + row)));
    auto handler = std::make_shared<AbortingHandler>(cases[row].maxRetries);
    request->setHandler(handler);
    ASSERT_TRUE(perform(request)) << "maxRetries " << cases[row].maxRetries;
    EXPECT_EQ(request->result, NetResult::Failed) << name(request->result);
    EXPECT_EQ(handler->results, cases[row].seenByFinish) << "maxRetries " << cases[row].maxRetries;
    EXPECT_EQ(request->abortRequested.load(), 1);
    EXPECT_EQ(log.count("NetQueue: Action aborted: " + request->url), cases[row].seenByFinish.size());
    EXPECT_EQ(log.count("NetQueue: Action failed in finalization: " + request->url), 1u);
  }
}

}  // namespace
}  // namespace net_testing
