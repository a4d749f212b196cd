#include "report_client/sentry_handler.h"

#include <gtest/gtest.h>

#include "log_lines.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "report_server.h"

namespace sentry {
namespace {

using orvane::net::NetResult;
using sentry_testing::Answer;
using sentry_testing::LogLines;
using sentry_testing::ReportServer;

struct HandlerCase {
  char const* name;
  Answer answer;
  NetResult result;
  // Expected back-off in seconds; 0 for none.
  std::int64_t backoffSeconds;
  char const* logText;  // a log line containing this is expected; empty for none
};

class SentryHandlerTest : public testing::TestWithParam<HandlerCase> {
 protected:
  void SetUp() override {
    // A line left by an earlier case could otherwise satisfy this one's log check.
    LogLines::get().clear();
    ASSERT_TRUE(orvane::net::initialize());
    queue = std::make_unique<orvane::net::NetQueue>("StonewickLauncher/1.0", [] { return true; });
  }

  std::shared_ptr<orvane::net::NetRequest> post() {
    auto request =
        std::make_shared<orvane::net::NetRequest>("https://" + server.host() + "/api/" + server.project() + "/store/");
    request->method = orvane::net::Method::Post;
    request->body = "{}";
    request->caFile = server.caFile();
    request->setHandler(std::make_shared<SentryHandler>(backoff));
    auto done = request->done.get_future();
    queue->queue_action(request);
    done.wait();
    return request;
  }

  ReportServer server;
  std::unique_ptr<orvane::net::NetQueue> queue;
  details::Backoff backoff;
};

TEST_P(SentryHandlerTest, AnswerDecidesResultAndBackoff) {
  auto const& c = GetParam();
  server.setAnswer(c.answer);
  auto const request = post();
  EXPECT_EQ(request->httpStatus, c.answer.status);
  EXPECT_EQ(request->result, c.result);
  // Rows with 0 must leave the back-off untouched, which includes the failures with status 413 and
  // 500.
  if (c.backoffSeconds == 0) {
    EXPECT_FALSE(backoff.shouldBackoff());
  } else {
    EXPECT_TRUE(backoff.shouldBackoff());
    // Allows for a slow machine between the answer and this check.
    EXPECT_GT(backoff.getRemainingBackoffInMillis(), (c.backoffSeconds - 30) * 1000);
    EXPECT_LE(backoff.getRemainingBackoffInMillis(), c.backoffSeconds * 1000);
  }
  // Rows with an empty text make no claim about the log.
  if (*c.logText) {
    EXPECT_TRUE(LogLines::get().contains(c.logText)) << c.logText;
  }
}

// An unknown key in a 200 answer is only logged, while a wrong type or a body that is not JSON
// fails the request. Statuses 429 and 503 start a back-off from Retry-After, whose name matches in
// lower case too. The value 90.6 becomes 91 seconds, a date or a missing header gives 60, and
// 1e300 is held at 1000000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SentryHandlerTest,
    testing::Values(
        HandlerCase{"Stored", Answer{}, NetResult::Success, 0, ""},
        HandlerCase{"StoredWithUnknownKey", Answer{200, {}, R"({"id":"abc","other":1})"}, NetResult::Success, 0,
                    "] PostResponseBody.other: Unknown key"},
        HandlerCase{"StoredWithWrongType", Answer{200, {}, R"({"id":5})"}, NetResult::Failed, 0,
                    "] Deserialization failed"},
        HandlerCase{"StoredWithoutJson", Answer{200, {}, "stored"}, NetResult::Failed, 0, "] Deserialization failed"},
        HandlerCase{"TooLarge", Answer{413, {}, "{}"}, NetResult::Failed, 0, "] Payload too large response."},
        HandlerCase{"RateLimited", Answer{429, {{"Retry-After", "120"}}, "{}"}, NetResult::Failed, 120,
                    "] Rate limiting activated (429). Instructed to back off for 120 seconds."},
        HandlerCase{"RateLimitedLowerCaseHeader", Answer{429, {{"retry-after", "90.6"}}, "{}"}, NetResult::Failed, 91,
                    "back off for 91 seconds."},
        HandlerCase{"RateLimitedWithDate", Answer{429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "{}"},
                    NetResult::Failed, 60, "back off for 60 seconds."},
        HandlerCase{"UnavailableWithoutHeader", Answer{503, {}, "{}"}, NetResult::Failed, 60,
                    "] Rate limiting activated (503). Instructed to back off for 60 seconds."},
        HandlerCase{"UnavailableWithHugeValue", Answer{503, {{"Retry-After", "1e300"}}, "{}"}, NetResult::Failed,
                    1000000000, "back off for 1000000000 seconds."},
        HandlerCase{"ServerError", Answer{500, {}, "{}"}, NetResult::Failed, 0, "] 500 "}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SentryHandlerNoAnswer, ConnectionFailureIsLoggedWithStatusZero) {
  LogLines::get().clear();
  ASSERT_TRUE(orvane::net::initialize());
  orvane::net::NetQueue queue("StonewickLauncher/1.0", [] { return true; });
  details::Backoff backoff;
  // Port 1 on the loopback address refuses the connection.
  auto request = std::make_shared<orvane::net::NetRequest>("https://127.0.0.1:1/api/1/store/");
  request->setHandler(std::make_shared<SentryHandler>(backoff));
  auto done = request->done.get_future();
  queue.queue_action(request);
  done.wait();
  EXPECT_EQ(request->result, NetResult::Failed);
  // Only an answer can ask for a back-off, so a refused connection leaves none.
  EXPECT_FALSE(backoff.shouldBackoff());
  // Same form as for a failed answer, with 0 in place of the status and the network error as the
  // text.
  EXPECT_TRUE(LogLines::get().contains("] 0 " + request->error));
}

// TEST_F runs this once and without a parameter, so GetParam() must not be used here.
TEST_F(SentryHandlerTest, DataArrivingDuringABackoffAbortsTheUpload) {
  // post() goes straight to the queue and past the client's own back-off check, so the handler
  // receives data while the back-off is running.
  backoff.setBackOff(100);
  // JSON allows leading spaces, so this is still a well-formed answer and the abort is due to the
  // back-off alone.
  server.setAnswer(Answer{200, {}, std::string(64 * 1024, ' ') + R"({"id":"abc"})"});
  auto const request = post();
  EXPECT_EQ(request->abortRequested.load(), 1);
}

TEST(Backoff, EndsWhenItsTimeHasPassed) {
  details::Backoff backoff;
  EXPECT_FALSE(backoff.shouldBackoff());
  EXPECT_EQ(backoff.getRemainingBackoffInMillis(), 0);
  backoff.setBackOff(30);
  EXPECT_TRUE(backoff.shouldBackoff());
  EXPECT_GT(backoff.getRemainingBackoffInMillis(), 0);
  // A negative time puts the end into the past, which tests expiry without sleeping. The remaining
  // time is then 0 and not a negative number.
  backoff.setBackOff(-1);
  EXPECT_FALSE(backoff.shouldBackoff());
  EXPECT_EQ(backoff.getRemainingBackoffInMillis(), 0);
  backoff.setBackOff(30);
  backoff.reset();
  EXPECT_FALSE(backoff.shouldBackoff());
}

}  // namespace
}  // namespace sentry
