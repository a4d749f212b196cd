/*
 * Checks how a streamed message becomes a log line, a breadcrumb or an uploaded event, and how
 * JSON parse errors are turned into all three. The tests share one client and one local server for
 * the life of the process, so state left by one test is visible to the next. Log text is read back
 * through LogLines, breadcrumbs through the client's event template, and uploaded events through
 * the server. Uploads arrive some time after the statement that caused them, so a test polls for
 * its event. Everything is looked up by marker text, which therefore has to be unique within the
 * process.
 */
#include "sentry/sentry_log.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <thread>

#include "filesystem/path.h"
#include "log_lines.h"
#include "net/net_queue.h"
#include "platform/os_info.h"
#include "reflection/json.h"
#include "report_client/sentry_client.h"
#include "report_server.h"
#include "support/http_test_server.h"

namespace {
// Stands in for a source path in direct logBreadCrumb calls. Its last component equals the name
// that prefixOf() expects, so both forms of call can be checked with the same prefix.
constexpr std::string_view kLogSource = "tests/common/sentry/sentry_log_test";
}

namespace sentry {
namespace {

using sentry_testing::LogLines;
using sentry_testing::ReportServer;

constexpr char kRelease[] = "launcher-bootstrap@1125";
constexpr char kPublicKey[] = "00112233445566778899aabbccddeeff";

// The process has one client; every test of this file reports through it to one server.
ReportServer& sharedServer() {
  // Created on the first call and then kept, so its host, project and CA file stay the same for
  // the client that was set up with them.
  static ReportServer server;
  return server;
}

// Builds the client on the first call and hands back the same one afterwards. Tests call it even
// when they ignore the result, because the report and breadcrumb streams need an initialized
// client.
SentryClient& reportingClient() {
  static SentryClient* const client = [] {
    EXPECT_TRUE(orvane::net::initialize());
    auto& server = sharedServer();
    // Installed before initialize() so that the client finds the network check already replaced;
    // the answer is then true whatever the state of the machine's network.
    SentryClient::setNetworkCheckForTesting([] { return true; });
    SentryClient::initialize(kRelease, server.host(), server.project(), kPublicKey);
    auto* created = SentryClient::getInstance();
    // This setting belongs to the instance, so it can only follow initialize(). It makes the
    // client accept the test server's certificate.
    created->useCertificateAuthorityFileForTesting(server.caFile());
    return created;
  }();
  return *client;
}

// Builds the start of a breadcrumb that has no log line: prefixOf("Info", 12) gives "[Info:
// sentry_log_test(12)] ", including the trailing space.
std::string prefixOf(char const* severity, unsigned line) {
  return std::string("[") + severity + ": sentry_log_test(" + std::to_string(line) + ")] ";
}

// The event whose message contains `marker` (and whose body contains `alsoInBody`), waiting
// (bounded) for it to arrive.
Json::Value eventWith(std::string const& marker, std::string const& alsoInBody = {}) {
  // 6000 rounds with a pause of 10 ms each wait about 60 seconds before the test is failed.
  for (int i = 0; i < 6000; ++i) {
    for (auto const& event : sharedServer().events()) {
      // A plain text search over the raw body skips unrelated events without parsing them.
      if (event.body.find(marker) == std::string::npos || event.body.find(alsoInBody) == std::string::npos) continue;
      Json::Value value;
      std::istringstream in(event.body);
      std::string errors;
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
      // The marker may have been found in a breadcrumb that a later event carries along, so the
      // parsed message has to contain it as well.
      if (value["message"].asString().find(marker) != std::string::npos) return value;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no event with " << marker;
  // The null value lets callers go on: looking up a member of it gives null again, and asString()
  // on that gives an empty string, so their comparisons fail without a crash.
  return {};
}

// Looks once and does not wait. A false result says something only after the caller has waited for
// a later event or for the upload to fail.
bool anyEventContains(std::string const& text) {
  for (auto const& event : sharedServer().events())
    if (event.body.find(text) != std::string::npos) return true;
  return false;
}

// Returns the matching breadcrumbs in the order in which the template holds them, which lets tests
// compare them with log lines by index.
std::vector<details::SentryBreadCrumb> crumbsWith(std::string const& marker) {
  std::vector<details::SentryBreadCrumb> found;
  auto const event = reportingClient().eventTemplate();
  for (auto const& crumb : event.breadcrumbs.at("values"))
    if (crumb.message.find(marker) != std::string::npos) found.push_back(crumb);
  return found;
}

TEST(ReportStreams, BeforeInitializeTheLineIsLoggedAndNothingReported) {
  // Any earlier test in the same process would have created the client through reportingClient(),
  // and then the state before initialize() can no longer be observed.
  if (SentryClient::getInstance() != nullptr)
    GTEST_SKIP() << "needs a process without a client; ctest runs each test in a process of its own";
  auto& lines = LogLines::get();
  REPORT(Error) << "early report marker";
  CRUMB(Info, Startup) << "early crumb marker";
  EXPECT_TRUE(lines.contains("early report marker"));
  EXPECT_TRUE(lines.contains("early crumb marker"));
  // Without a client both helpers hand back their argument unchanged.
  EXPECT_EQ(safeBlacklist("/home/early"), "/home/early");
  EXPECT_EQ(safeFilter("/home/early/x"), "/home/early/x");

  auto& client = reportingClient();
  // Nothing of the above was kept for later.
  EXPECT_EQ(client.filter("/home/early/x"), "/home/early/x");
  // Sent after the early lines so that waiting for it gives a wrongly queued early report time to
  // reach the server before its absence is checked.
  REPORT_ONLY(Error) << "first report after initialize";
  auto const event = eventWith("first report after initialize");
  EXPECT_FALSE(anyEventContains("early report marker"));
  EXPECT_FALSE(anyEventContains("early crumb marker"));
  EXPECT_TRUE(crumbsWith("early crumb marker").empty());
}

TEST(ReportStreams, InitializeAddsThePlatformTagsAndKeepsTheFirstInstance) {
  auto& client = reportingClient();
  auto const tags = client.eventTemplate().tags;
  // An assertion that ends the test, because the next lines index the first three tags.
  ASSERT_GE(tags.size(), 3u);
  EXPECT_EQ(tags[0], (std::vector<std::string>{"platform", orvane::platform::getOSFriendlyName()}));
  EXPECT_EQ(tags[1], (std::vector<std::string>{"platform_version", orvane::platform::getOSVersion()}));
  EXPECT_EQ(tags[2], (std::vector<std::string>{"platform_arch", orvane::platform::getOSArchitecture()}));

  // A second initialize() with other values must change nothing: the pointer, the release and the
  // host are all compared with those of the first call.
  SentryClient::initialize("other@1", "127.0.0.1:1", "1", "ffff");
  EXPECT_EQ(SentryClient::getInstance(), &client);
  EXPECT_EQ(client.eventTemplate().release, kRelease);
  EXPECT_EQ(client.configuration().host, sharedServer().host());

  // The template was checked above; this event shows that the same tags and release also reach the
  // server.
  REPORT_ONLY(Error) << "tagged report marker";
  auto const event = eventWith("tagged report marker");
  ASSERT_GE(event["tags"].size(), 3u);
  EXPECT_EQ(event["tags"][0][0].asString(), "platform");
  EXPECT_EQ(event["tags"][0][1].asString(), orvane::platform::getOSFriendlyName());
  EXPECT_EQ(event["release"].asString(), kRelease);
}

TEST(ReportStreams, DebugProducesNothing) {
  auto& client = reportingClient();
  // The event id serves as a cheap sign of reporting: if it is unchanged after the calls, no
  // report was made, and there is no need to wait for the server.
  auto const stamped = client.eventTemplate().event_id;
  REPORT(Debug) << "debug marker one";
  REPORT_ONLY(Debug) << "debug marker two";
  CRUMB(Debug, Update) << "debug marker three";
  // Calls the function directly, so the severity check is covered without the macros too.
  logBreadCrumb(details::Severity::Debug, kLogSource, __LINE__, details::Category::Update, "default") << "debug four";
  // A report would have stamped a new event id into the template on this thread.
  EXPECT_EQ(client.eventTemplate().event_id, stamped);
  EXPECT_TRUE(crumbsWith("debug marker").empty());
  EXPECT_TRUE(crumbsWith("debug four").empty());
  EXPECT_FALSE(LogLines::get().contains("debug marker"));
}

TEST(ReportStreams, ReportOnlyCarriesThePrefixAndNoLogLine) {
  reportingClient();
  // The expected number is that of the line directly below, so the report has to stay there; even
  // a comment inserted between the two would break the comparison.
  unsigned const line = __LINE__ + 1;
  REPORT_ONLY(Error) << "only report " << 7 << ' ' << std::hex << 255;
  // The stream keeps manipulators such as std::hex, so 255 arrives as "ff" while the 7 written
  // before it stays decimal.
  auto const event = eventWith("only report 7 ff");
  auto const culprit = "sentry_log_test(" + std::to_string(line) + ")";
  EXPECT_EQ(event["culprit"].asString(), culprit);
  EXPECT_EQ(event["message"].asString(), culprit + " only report 7 ff");
  EXPECT_EQ(event["level"].asString(), "error");
  EXPECT_FALSE(LogLines::get().contains("only report 7"));
}

TEST(ReportStreams, ReportWithLogCarriesTheLogLine) {
  reportingClient();
  // Again tied to the line directly below, which must hold the REPORT statement.
  unsigned const line = __LINE__ + 1;
  REPORT(Warning) << "logged report " << 42;
  auto const lines = LogLines::get().containing("logged report 42");
  ASSERT_EQ(lines.size(), 1u);
  auto const culprit = "sentry_log_test(" + std::to_string(line) + ")";
  // The log line has further text between the severity and the source position, so its start and
  // its end are matched separately.
  EXPECT_EQ(lines[0].rfind("[Warning: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": " + culprit + "] logged report 42"), std::string::npos) << lines[0];
  auto const event = eventWith("logged report 42");
  EXPECT_EQ(event["culprit"].asString(), culprit);
  // The event's message starts with the culprit and has no severity or brackets, unlike the log
  // line for the same statement.
  EXPECT_EQ(event["message"].asString(), culprit + " logged report 42");
  EXPECT_EQ(event["level"].asString(), "warning");
}

TEST(ReportStreams, BreadcrumbWithLogCarriesTheWholeLogLine) {
  reportingClient();
  // Taken before the breadcrumb so that its timestamp can be bounded on both sides. The bounds are
  // inclusive, since all three readings may fall in the same second.
  auto const before = secondsSinceEpoch();
  CRUMB(Info, Update) << "crumb with log " << 3.5;
  auto const lines = LogLines::get().containing("crumb with log 3.5");
  ASSERT_EQ(lines.size(), 1u);
  auto const crumbs = crumbsWith("crumb with log 3.5");
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].message, lines[0]);
  EXPECT_EQ(crumbs[0].level, "info");
  EXPECT_EQ(crumbs[0].category, "update");
  EXPECT_EQ(crumbs[0].type, "default");
  EXPECT_GE(crumbs[0].timestamp, before);
  EXPECT_LE(crumbs[0].timestamp, secondsSinceEpoch());
}

// One row of input and expected texts. The category is a plain int so that a row can also hold a
// number outside the named categories.
struct CrumbCase {
  details::Severity severity;
  int category;
  char const* prefixName;
  char const* level;
  char const* categoryName;
};

TEST(ReportStreams, BreadcrumbWithoutLogCarriesPrefixLevelAndCategory) {
  reportingClient();
  // The last two rows cover the fallbacks: category 18 is written as "unknown", and severity 7
  // gives "INVALID" in the prefix but "unknown" as the level.
  CrumbCase const cases[] = {
      {details::Severity::Info, 0, "Info", "info", "startup"},
      {details::Severity::Warning, 12, "Warning", "warning", "hearthnet"},
      {details::Severity::Error, 17, "Error", "error", "stonewickservices"},
      {details::Severity::Fatal, 18, "Fatal", "fatal", "unknown"},
      {static_cast<details::Severity>(7), 5, "INVALID", "unknown", "network"},
  };
  int row = 0;
  for (auto const& c : cases) {
    auto const marker = "crumb row " + std::to_string(row++);
    // Must stay directly above the logBreadCrumb call, whose line number it passes on and later
    // expects in the prefix.
    unsigned const line = __LINE__ + 1;
    logBreadCrumb(c.severity, kLogSource, line, static_cast<details::Category>(c.category), "default") << marker;
    auto const crumbs = crumbsWith(marker);
    ASSERT_EQ(crumbs.size(), 1u) << marker;
    EXPECT_EQ(crumbs[0].message, prefixOf(c.prefixName, line) + marker) << marker;
    EXPECT_EQ(crumbs[0].level, c.level) << marker;
    EXPECT_EQ(crumbs[0].category, c.categoryName) << marker;
  }
  // Calling logBreadCrumb directly leaves only a breadcrumb; the CRUMB macro is what adds the log
  // line.
  EXPECT_FALSE(LogLines::get().contains("crumb row"));
}

TEST(ReportStreams, PathsInBreadcrumbsAreSanitizedAndFiltered) {
  auto& client = reportingClient();
  // Has to come before the path is streamed. The name is then replaced by "...", which together
  // with the kept extension ".txt" gives the four dots in "....txt".
  client.blacklist("secret_report_name");
  auto const file = orvane::filesystem::path::fromUnixyPath("/home/private_user/secret_report_name.txt");

  logBreadCrumb(details::Severity::Info, kLogSource, __LINE__, details::Category::File, "default")
      << "plain path " << file << " end";
  auto const plain = crumbsWith("plain path ");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NE(plain[0].message.find("plain path /.../....txt end"), std::string::npos) << plain[0].message;

  // The default-constructed path between the file and " end" must add nothing, so the expected
  // text is the same as for the plain breadcrumb.
  CRUMB(Info, File) << "logged path " << file << orvane::filesystem::path() << " end";
  auto const logged = crumbsWith("logged path ");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].message.find("logged path /.../....txt end"), std::string::npos) << logged[0].message;
  auto const lines = LogLines::get().containing("logged path ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("private_user"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("secret_report_name"), std::string::npos) << lines[0];
}

TEST(ReportStreams, AFailedUploadIsNotReportedAgain) {
  auto& client = reportingClient();
  // Trusting another CA makes the upload fail its TLS check; the queue then reports the failure.
  testing_support::HttpTestServer other(testing_support::HttpTestServer::Scheme::Https);
  client.useCertificateAuthorityFileForTesting(other.caFile());
  REPORT_ONLY(Error) << "upload fails marker";
  // Read after the report above has stamped its own id, so a further change could only come from a
  // second report.
  auto const stamped = client.eventTemplate().event_id;

  std::vector<std::string> failures;
  for (int i = 0; i < 6000 && failures.empty(); ++i) {
    failures = LogLines::get().containing("NetQueue: Action failed with result");
    if (failures.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shared client gets its working CA back before the assertion below can end the test;
  // otherwise later tests would inherit the failing uploads.
  client.useCertificateAuthorityFileForTesting(sharedServer().caFile());
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures[0].find(client.configuration().storeUrl), std::string::npos) << failures[0];
  // The queue's report was dropped before it was stamped: its log line is written after the
  // report was handed over, so a report would already show here.
  EXPECT_EQ(client.eventTemplate().event_id, stamped);
  EXPECT_FALSE(anyEventContains("upload fails marker"));
}

// Parses `json` as a breadcrumb record (string, integer, string, string, string fields).
bool parseAndReport(std::string const& label, std::string const& json, unsigned budget) {
  details::SentryBreadCrumb record;
  // The label names both the root of the parsed document and the report, which is why it appears
  // twice in lines such as "broken_doc: broken_doc.level: ...".
  reflection::json::ParseRootContext context(label);
  // Errors are collected in the context, so the result of the call itself is not needed.
  reflection::json::fromString(record, json, context);
  return reportParseErrors(context, label, budget);
}

TEST(ReportParseErrors, NoErrorsReportNothing) {
  auto& client = reportingClient();
  auto const stamped = client.eventTemplate().event_id;
  EXPECT_TRUE(parseAndReport("clean_doc", R"({"level":"info","timestamp":5})", 3));
  EXPECT_EQ(client.eventTemplate().event_id, stamped);
  EXPECT_FALSE(LogLines::get().contains("clean_doc"));
}

TEST(ReportParseErrors, UnknownKeysOnlyWarn) {
  auto& client = reportingClient();
  auto const stamped = client.eventTemplate().event_id;
  // With a budget of 0 both warnings still get a log line and a breadcrumb, so unknown keys do not
  // count against the budget, and the result stays true.
  EXPECT_TRUE(parseAndReport("unknown_doc", R"({"level":"info","foo":1,"bar":2})", 0));
  EXPECT_EQ(client.eventTemplate().event_id, stamped);

  auto const lines = LogLines::get().containing("unknown_doc: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[Warning: ", 0), 0u);
  // "bar" comes before "foo" although the document has them the other way round, so the expected
  // order is not the order of the text.
  EXPECT_NE(lines[0].find("] unknown_doc: unknown_doc.bar: Unknown key"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] unknown_doc: unknown_doc.foo: Unknown key"), std::string::npos) << lines[1];
  auto const crumbs = crumbsWith("unknown_doc: ");
  ASSERT_EQ(crumbs.size(), 2u);
  for (auto const& crumb : crumbs) {
    EXPECT_EQ(crumb.level, "warning");
    EXPECT_EQ(crumb.category, "parsing");
  }
  EXPECT_EQ(crumbs[0].message, lines[0]);
}

TEST(ReportParseErrors, RealErrorsBeyondTheBudgetAreOnlyLoggedAndOneReportIsSent) {
  reportingClient();
  // All three fields have the wrong type and the budget is 2, so three log lines but only two
  // breadcrumbs are expected.
  EXPECT_FALSE(parseAndReport("broken_doc", R"({"level":1,"timestamp":"x","message":true})", 2));

  auto const lines = LogLines::get().containing("broken_doc: ");
  ASSERT_EQ(lines.size(), 3u);
  for (auto const& line : lines) EXPECT_EQ(line.rfind("[Error: ", 0), 0u) << line;
  EXPECT_NE(lines[0].find("] broken_doc: broken_doc.level: Expected string value"), std::string::npos);
  EXPECT_NE(lines[1].find("] broken_doc: broken_doc.message: Expected string value"), std::string::npos);
  EXPECT_NE(lines[2].find("] broken_doc: broken_doc.timestamp: Expected integer"), std::string::npos);

  auto const crumbs = crumbsWith("broken_doc: ");
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].message, lines[0]);
  EXPECT_EQ(crumbs[1].message, lines[1]);
  for (auto const& crumb : crumbs) EXPECT_EQ(crumb.level, "error");

  // The message is a general one, so the label in the body picks out the event that belongs to
  // this document.
  auto const event = eventWith("Failed json parsing", "broken_doc: ");
  EXPECT_EQ(event["level"].asString(), "error");
  // The report is raised inside the reporting function, so the culprit names sentry_log and not
  // this test.
  EXPECT_EQ(event["culprit"].asString().rfind("sentry_log(", 0), 0u) << event["culprit"].asString();
  // The report's breadcrumbs include the two errors that fit the budget.
  int carried = 0;
  for (auto const& crumb : event["breadcrumbs"]["values"])
    if (crumb["message"].asString().find("broken_doc: ") != std::string::npos) ++carried;
  EXPECT_EQ(carried, 2);
  EXPECT_FALSE(LogLines::get().contains("Failed json parsing"));
}

TEST(ReportParseErrors, AnUnknownKeyBesideARealErrorStillFails) {
  auto& client = reportingClient();
  auto const stamped = client.eventTemplate().event_id;
  // With a budget of 0 the wrong type of "type" is logged without a breadcrumb, yet a report is
  // sent and the result is false. The unknown key "zzz" still leaves its breadcrumb.
  EXPECT_FALSE(parseAndReport("mixed_doc", R"({"type":[],"zzz":0})", 0));
  EXPECT_NE(client.eventTemplate().event_id, stamped);
  auto const crumbs = crumbsWith("mixed_doc: ");
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_NE(crumbs[0].message.find("mixed_doc.zzz: Unknown key"), std::string::npos);
  EXPECT_EQ(LogLines::get().containing("mixed_doc.type: Expected string value").size(), 1u);
}

}  // namespace
}  // namespace sentry
