#include "report_client/sentry_client.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <thread>

#include "net/net_queue.h"
#include "report_server.h"

namespace sentry {
namespace {

using sentry_testing::Answer;
using sentry_testing::ReceivedEvent;
using sentry_testing::ReportServer;

constexpr char kPublicKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kRelease[] = "launcher-bootstrap@1125";

// A parse error is recorded as a failure but does not end the test, since ASSERT cannot be used in
// a function that returns a value.
Json::Value parseJson(std::string const& text) {
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors << "\n" << text;
  return value;
}

// Waits (bounded) for the network worker to apply a rate-limit answer.
bool waitForBackoff(details::Backoff& backoff) {
  // 6000 sleeps of 10 ms limit the wait to about a minute. The state is asked once more after the
  // loop, so a change during the last sleep still counts.
  for (int i = 0; i < 6000 && !backoff.shouldBackoff(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return backoff.shouldBackoff();
}

class SentryClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orvane::net::initialize());
    SentryClient::setNetworkCheckForTesting([] { return true; });
    client = std::make_unique<SentryClient>(kRelease, server.host(), server.project(), kPublicKey);
    // The server's certificate comes from its own CA, so this has to be set before the first
    // report or the upload fails its TLS check.
    client->useCertificateAuthorityFileForTesting(server.caFile());
  }

  // Sends one report and returns the event that arrived for it.
  Json::Value sendAndReceive(std::string const& text, details::Severity severity = details::Severity::Error) {
    // Counted before sending, so that the wait is for one event more than there was: with 2 events
    // present it waits for the third. A report that the client drops never arrives, so such a
    // report must be sent with captureMessage directly.
    auto const before = server.events().size();
    client->captureMessage(severity, text);
    auto const events = server.waitForEvents(before + 1);
    if (events.size() <= before) {
      ADD_FAILURE() << "no event arrived for " << text;
      return {};
    }
    lastEvent = events.back();
    return parseJson(lastEvent.body);
  }

  // Declared before the client and therefore destroyed after it, so the server is still there
  // while the client shuts down.
  ReportServer server;
  std::unique_ptr<SentryClient> client;
  // The raw request behind the last sendAndReceive result, kept for the path and headers, which
  // the parsed JSON does not hold.
  ReceivedEvent lastEvent;
};

TEST_F(SentryClientTest, PostsTheEventWithTemplateAndDerivedFields) {
  client->addTag("os", "Linux");
  client->addTag("", "ignored");
  client->addTag("ignored", "");
  client->addTag("os", "twice");
  client->blacklist("/home/secretuser");

  auto const before = secondsSinceEpoch();
  auto const event = sendAndReceive("[Error: main.cpp(42)] failed to open /home/secretuser/file.txt");
  auto const after = secondsSinceEpoch();

  EXPECT_EQ(lastEvent.path, "/api/" + server.project() + "/store/");
  EXPECT_EQ(lastEvent.header("Content-Type"), "application/json");
  EXPECT_EQ(lastEvent.header("User-Agent"), "sentry-light-native/0.1");
  EXPECT_EQ(lastEvent.header("X-Sentry-Auth"), std::string("Sentry sentry_version=7, sentry_key=") + kPublicKey +
                                                   ", sentry_client=sentry-light-native/0.1");

  EXPECT_EQ(event["release"].asString(), kRelease);
  EXPECT_TRUE(event["platform"].isString());
  EXPECT_EQ(event["platform"].asString(), "");
  auto const id = event["event_id"].asString();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id[12], '4');
  EXPECT_EQ(event["culprit"].asString(), "main.cpp(42)");
  EXPECT_EQ(event["message"].asString(), "main.cpp(42) failed to open .../file.txt");
  EXPECT_EQ(event["level"].asString(), "error");
  ASSERT_TRUE(event["timestamp"].isIntegral());
  EXPECT_GE(event["timestamp"].asInt64(), before);
  EXPECT_LE(event["timestamp"].asInt64(), after);

  Json::Value expectedTags(Json::arrayValue);
  for (auto const& [name, value] : {std::pair{"os", "Linux"}, std::pair{"os", "twice"}}) {
    Json::Value tag(Json::arrayValue);
    tag.append(name);
    tag.append(value);
    expectedTags.append(tag);
  }
  EXPECT_EQ(event["tags"], expectedTags);
  EXPECT_TRUE(event["breadcrumbs"]["values"].isArray());
  EXPECT_EQ(event["breadcrumbs"]["values"].size(), 0u);
  EXPECT_FALSE(event.isMember("extra"));
  // The raw text never leaves the process.
  EXPECT_EQ(lastEvent.body.find("secretuser"), std::string::npos) << lastEvent.body;
}

TEST_F(SentryClientTest, EachEventHasANewId) {
  auto const first = sendAndReceive("[Error: a.cpp(1)] one")["event_id"].asString();
  auto const second = sendAndReceive("[Error: a.cpp(1)] two")["event_id"].asString();
  EXPECT_NE(first, second);
}

struct LevelCase {
  details::Severity severity;
  char const* level;
};

TEST_F(SentryClientTest, LevelIsTheSeverityReportName) {
  for (auto const& c :
       {LevelCase{details::Severity::Info, "info"}, LevelCase{details::Severity::Warning, "warning"},
        LevelCase{details::Severity::Fatal, "fatal"}, LevelCase{static_cast<details::Severity>(9), "unknown"}}) {
    EXPECT_EQ(sendAndReceive("[X: f.cpp(1)] text", c.severity)["level"].asString(), c.level) << c.level;
  }
}

TEST_F(SentryClientTest, TextWithoutBracketHasEmptyCulpritAndFilteredMessage) {
  client->blacklist("C:\\Users\\Someone");
  // Without a bracket there is nothing to cut off, so the message is the whole filtered text.
  auto const event = sendAndReceive("copy of C:\\Users\\Someone\\x failed");
  EXPECT_EQ(event["culprit"].asString(), "");
  EXPECT_EQ(event["message"].asString(), "copy of ...\\x failed");
}

TEST_F(SentryClientTest, KeepsTheLast300BreadcrumbsOldestFirst) {
  client->blacklist("secretuser");
  // One more than the client keeps: crumb 0 drops out, and index i then holds crumb i + 1.
  for (int i = 0; i < 301; ++i) {
    details::SentryBreadCrumb crumb("info", "update", "default");
    crumb.message = "crumb " + std::to_string(i) + " of secretuser";
    client->addBreadCrumb(std::move(crumb));
  }
  auto const crumbs = sendAndReceive("[Error: a.cpp(1)] with crumbs")["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 300u);
  for (Json::ArrayIndex i = 0; i < crumbs.size(); ++i)
    ASSERT_EQ(crumbs[i]["message"].asString(), "crumb " + std::to_string(i + 1) + " of ...") << i;
  auto const& first = crumbs[0];
  EXPECT_EQ(first["level"].asString(), "info");
  EXPECT_EQ(first["category"].asString(), "update");
  EXPECT_EQ(first["type"].asString(), "default");
  EXPECT_GT(first["timestamp"].asInt64(), 1600000000);
}

TEST_F(SentryClientTest, BlacklistIgnoresShortTextsAndAddsTheDoubledBackslashForm) {
  // Three characters are too few for the blacklist and four are enough. The text is handed back in
  // both cases, so the return value does not tell whether it was taken.
  EXPECT_EQ(client->blacklist("abc"), "abc");
  EXPECT_EQ(client->filter("abc abcd"), "abc abcd");
  EXPECT_EQ(client->blacklist("abcd"), "abcd");
  EXPECT_EQ(client->filter("abc abcd"), "abc ...");

  // An entry with backslashes also matches with each one doubled, which is how the path looks
  // inside JSON text. The filter leaves the rest alone, so the separator before "file" keeps its
  // one or two backslashes.
  client->blacklist("C:\\Users\\bob");
  EXPECT_EQ(client->filter("C:\\Users\\bob\\file"), "...\\file");
  EXPECT_EQ(client->filter("{\"path\":\"C:\\\\Users\\\\bob\\\\file\"}"), "{\"path\":\"...\\\\file\"}");
  // Adding the same text again must not change what the filter gives.
  client->blacklist("C:\\Users\\bob");
  EXPECT_EQ(client->filter("C:\\Users\\bob"), "...");
  EXPECT_EQ(client->filter("aaa"), "aaa");
}

TEST_F(SentryClientTest, FilterReplacesOverlapsLeftToRight) {
  // "aa" is shorter than the blacklist accepts, so go through a longer entry of the same shape.
  client->blacklist("aaaa");
  // The match takes the first four letters, and the two that remain are too few for another.
  EXPECT_EQ(client->filter("aaaaaa"), "...aa");
}

TEST_F(SentryClientTest, RateLimitWithRetryAfterStopsReportsForThatLong) {
  server.setAnswer(Answer{429, {{"Retry-After", "120"}}, "{}"});
  sendAndReceive("[Error: a.cpp(1)] limited");
  ASSERT_TRUE(waitForBackoff(client->backoff()));
  auto const remaining = client->backoff().getRemainingBackoffInMillis();
  // More than 60 seconds shows that the header's 120 was used and not the default of 60.
  EXPECT_GT(remaining, 60'000);
  EXPECT_LE(remaining, 120'000);

  // While backing off a report is dropped before it is even stamped.
  auto const stamped = client->eventTemplate().event_id;
  client->captureMessage(details::Severity::Error, "[Error: a.cpp(2)] dropped");
  EXPECT_EQ(client->eventTemplate().event_id, stamped);

  server.setAnswer(Answer{});
  // Without the reset the next report would be dropped too, and sendAndReceive would wait in vain.
  client->backoff().reset();
  sendAndReceive("[Error: a.cpp(3)] after the back-off");
  // Looked at only after a later report has arrived, so the dropped one had its chance to show up
  // first.
  for (auto const& event : server.events()) EXPECT_EQ(event.body.find("dropped"), std::string::npos);
}

TEST_F(SentryClientTest, ServiceUnavailableWithoutRetryAfterBacksOffSixtySeconds) {
  server.setAnswer(Answer{503, {}, "{}"});
  sendAndReceive("[Error: a.cpp(1)] unavailable");
  ASSERT_TRUE(waitForBackoff(client->backoff()));
  auto const remaining = client->backoff().getRemainingBackoffInMillis();
  // The lower limit leaves 30 seconds for a slow machine between the answer and this check.
  EXPECT_GT(remaining, 30'000);
  EXPECT_LE(remaining, 60'000);
}

struct ConfigurationCase {
  char const* name;
  char const* host;
  char const* projectId;
  char const* publicKey;
  bool valid;
};

class SentryConfiguration : public testing::TestWithParam<ConfigurationCase> {};

TEST_P(SentryConfiguration, EveryPartIsNeededToReport) {
  auto const& c = GetParam();
  ASSERT_TRUE(orvane::net::initialize());
  SentryClient client(kRelease, c.host, c.projectId, c.publicKey);
  auto const& config = client.configuration();
  EXPECT_EQ(config.protocol, "https");
  EXPECT_EQ(config.baseUrl, std::string("https://") + c.host);
  EXPECT_EQ(config.storeUrl, std::string("https://") + c.host + "/api/" + c.projectId + "/store/");
  EXPECT_EQ(config.valid, c.valid);

  // Nothing has to be listening at this address, because the check below reads the template and
  // not an upload.
  client.captureMessage(details::Severity::Error, "[Error: a.cpp(1)] text");
  // An invalid configuration drops the report before the template is stamped.
  EXPECT_EQ(client.eventTemplate().event_id.empty(), !c.valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, SentryConfiguration,
                         testing::Values(ConfigurationCase{"Complete", "127.0.0.1:1", "12", kPublicKey, true},
                                         ConfigurationCase{"NoHost", "", "12", kPublicKey, false},
                                         ConfigurationCase{"NoProject", "127.0.0.1:1", "", kPublicKey, false},
                                         ConfigurationCase{"NoKey", "127.0.0.1:1", "12", "", false}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(SentryClientTemplate, ReleaseIsSetAndTheBreadcrumbListStartsEmpty) {
  ASSERT_TRUE(orvane::net::initialize());
  // Even a client that cannot report has a complete template.
  SentryClient client(kRelease, "", "", "");
  auto const event = client.eventTemplate();
  EXPECT_EQ(event.release, kRelease);
  // The "values" entry exists before the first breadcrumb, so readers may use at("values") without
  // a check.
  ASSERT_EQ(event.breadcrumbs.count("values"), 1u);
  EXPECT_TRUE(event.breadcrumbs.at("values").empty());
}

}  // namespace
}  // namespace sentry
