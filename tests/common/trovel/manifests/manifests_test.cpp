/*
 * Checks the manifest readers against literal JSON texts, and the choice of a release and of a
 * channel address against tables of cases. Tests that look at logged messages open a CapturedLog
 * before the read, so that the messages it causes can be compared. The report test goes a step
 * further: it starts a local HTTPS service, points the SentryClient at it and compares the posted
 * events with the log. The selection and channel tests parse nothing and do without the init()
 * that the manifest fixtures run first.
 */
#include "trovel/manifests.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "fixtures/trovel/reference_sha1.h"
#include "net/net_queue.h"
#include "report_client/sentry_client.h"
#include "sentry/sentry_log.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {
constexpr std::string_view kLogSource = "tests/common/trovel/manifests/manifests_test";
}

namespace trovel {
namespace {

using orvane::filesystem::path;
using orvane::filesystem::posix_filesystem;
using testing_support::CapturedLog;
using trovel_testing::referenceSha1;

// An array rather than a pointer, because sizeof is used for its length: 25 bytes with the
// terminating zero, so sizeof minus 1 gives the 24 characters to cut off.
constexpr char kErrorPrefix[] = "Error parsing manifest: ";

// The "Error parsing manifest: " messages logged, without that prefix.
std::vector<std::string> parseErrors(CapturedLog& log) {
  std::vector<std::string> found;
  for (std::string const& message : log.messages("Error")) {
    // With 0 as the start position rfind can match at the front alone, so this is a prefix test; a
    // message that holds the text further in is skipped.
    if (message.rfind(kErrorPrefix, 0) == 0) found.push_back(message.substr(sizeof kErrorPrefix - 1));
  }
  return found;
}

// gtest builds a new fixture object for each test, so init() runs again before each body and has
// to bear repeated calls in one process.
class ManifestsTest : public testing::Test {
 protected:
  void SetUp() override { init(); }
};

// The second release spells its keys Availability, PROGRESS, Version and Name, so this also fixes
// that member keys match in any case. What that release leaves out must come back as group 0, an
// empty released text and a default Downloadable.
TEST_F(ManifestsTest, ProductManifestReadsEveryFieldAndLeavesAbsentKeysAtTheirDefaults) {
  CapturedLog log;
  std::string const sha1(40, 'a');
  auto const manifest = readProductManifest(R"({
    "launcher-core-v2": [
      {"availability": {"group": 3, "progress": 100},
       "manifest": {"sha1": ")" + sha1 + R"(", "size": 1234, "url": "https://example.invalid/m.json"},
       "version": {"name": "1.2.3", "released": "2024-01-01 10:00:00"}},
      {"Availability": {"PROGRESS": -5}, "Version": {"Name": "1.2.2"}}
    ],
    "jre-x64": []
  })");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(parseErrors(log).empty());
  ASSERT_EQ(manifest->size(), 2u);
  // An empty list still makes an entry: the product is present with no releases, which is why the
  // size above is 2.
  EXPECT_TRUE(manifest->at("jre-x64").empty());
  auto const& releases = manifest->at("launcher-core-v2");
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].availability.group, 3u);
  EXPECT_EQ(releases[0].availability.progress, 100);
  EXPECT_EQ(releases[0].manifest.sha1, sha1);
  EXPECT_EQ(releases[0].manifest.size, 1234u);
  EXPECT_EQ(releases[0].manifest.url, "https://example.invalid/m.json");
  EXPECT_EQ(releases[0].version.name, "1.2.3");
  EXPECT_EQ(releases[0].version.released, "2024-01-01 10:00:00");
  EXPECT_EQ(releases[1].availability.group, 0u);
  // A negative progress is kept as given, neither clamped nor rejected; the selection cases
  // further down count it as a complete roll-out.
  EXPECT_EQ(releases[1].availability.progress, -5);
  EXPECT_EQ(releases[1].manifest, Downloadable{});
  EXPECT_EQ(releases[1].version.name, "1.2.2");
  EXPECT_EQ(releases[1].version.released, "");
}

TEST_F(ManifestsTest, AllPlatformsProductManifestNestsProductManifestsByPlatform) {
  auto const manifest = readAllPlatformsProductManifest(R"({
    "linux": {"launcher-bootstrap": [{"version": {"name": "7"}}]},
    "mac-os": {}
  })");
  ASSERT_TRUE(manifest.has_value());
  ASSERT_EQ(manifest->size(), 2u);
  // A platform without products stays in the map with an empty product manifest.
  EXPECT_TRUE(manifest->at("mac-os").empty());
  ASSERT_EQ(manifest->at("linux").at("launcher-bootstrap").size(), 1u);
  EXPECT_EQ(manifest->at("linux").at("launcher-bootstrap")[0].version.name, "7");
}

// Directory and LINK are read like the lower-case file. Download names are map keys, not member
// names, so LZMA must be found under that exact spelling.
TEST_F(ManifestsTest, ReleaseManifestReadsTypesInAnyCaseAndKeepsDownloadNamesAsGiven) {
  std::string const sha1(40, 'b');
  auto const manifest = readReleaseManifest(R"({"files": {
    "bin/tool": {"type": "file", "executable": true,
                 "downloads": {"raw": {"sha1": ")" +
                                            sha1 + R"(", "size": 10, "url": "https://example.invalid/raw"},
                               "LZMA": {"sha1": ")" +
                                            sha1 + R"(", "size": 4, "url": "https://example.invalid/lzma"}}},
    "lib": {"type": "Directory"},
    "current": {"type": "LINK", "target": "lib/v2"},
    "plain": {}
  }})");
  ASSERT_TRUE(manifest.has_value());
  auto const& files = manifest->files;
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files.at("bin/tool").type, SourceType::File);
  EXPECT_TRUE(files.at("bin/tool").executable);
  // The target stays disengaged when the text gives none, which keeps "no target" apart from an
  // empty one.
  EXPECT_FALSE(files.at("bin/tool").target.has_value());
  ASSERT_EQ(files.at("bin/tool").downloads.size(), 2u);
  EXPECT_EQ(files.at("bin/tool").downloads.at("raw").size, 10u);
  EXPECT_EQ(files.at("bin/tool").downloads.at("LZMA").url, "https://example.invalid/lzma");
  EXPECT_EQ(files.at("lib").type, SourceType::Directory);
  EXPECT_EQ(files.at("current").type, SourceType::Link);
  EXPECT_EQ(files.at("current").target, std::optional<std::string>("lib/v2"));
  // An entry without members is accepted, its type included, and equals a default one.
  EXPECT_EQ(files.at("plain"), SourceEntry{});
}

// Selects the reader for a row, so that one table can hold the cases of the three document kinds.
enum class Document { Product, AllPlatforms, Release };

struct ErrorCase {
  char const* name;
  Document document;
  char const* text;
  std::vector<std::string> errors;  // location ": " message, in the order logged
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ErrorCase.
// It makes a failure show the row's name instead of a dump of the object's bytes.
void PrintTo(ErrorCase const& row, std::ostream* out) { *out << row.name; }

// Reduces three optionals of different types to whether a value came back, which is what the error
// cases compare.
bool readDocument(Document document, std::string const& text) {
  switch (document) {
    case Document::Product:
      return readProductManifest(text).has_value();
    case Document::AllPlatforms:
      return readAllPlatformsProductManifest(text).has_value();
    case Document::Release:
      return readReleaseManifest(text).has_value();
  }
  // Reached only by a value outside the enumerators.
  return false;
}

class ManifestErrorTest : public testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override { init(); }
};

TEST_P(ManifestErrorTest, EveryErrorIsLoggedOnceWithItsLocationAndNothingIsReturned) {
  ErrorCase const& row = GetParam();
  CapturedLog log;
  EXPECT_FALSE(readDocument(row.document, row.text));
  // Comparing whole vectors fixes order and number too: a missing, extra, repeated or swapped
  // message fails the row.
  EXPECT_EQ(parseErrors(log), row.errors);
}

// A location starts with the document name, then adds .name for a member and [key] or [index] for
// a map key or list position, as in [launcher-core][1].availability.group. One error does not end
// the reading: two rows expect two messages. Their order need not follow the text: in
// ReleaseEntryWithTwoErrors type is written first, yet the error under downloads is logged first.
// The progress 3000000000 is out of range because a signed 32-bit integer ends at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestErrorTest,
    testing::Values(
        ErrorCase{"ReleaseWithMemberBesideFiles",
                  Document::Release,
                  R"({"files": {}, "extra": 1})",
                  {"ProductManifest.json.extra: Unknown key"}},
        ErrorCase{"ReleaseEntryWithTwoErrors",
                  Document::Release,
                  R"({"files": {"bin/tool": {"type": "socket", "downloads": {"raw": {"size": "big"}}}}})",
                  {"ProductManifest.json.files[bin/tool].downloads[raw].size: Expected non-negative integer",
                   "ProductManifest.json.files[bin/tool].type: Invalid enum value"}},
        ErrorCase{"ReleaseEntryWithUnknownKey",
                  Document::Release,
                  R"({"files": {"a": {"sha1": "x"}}})",
                  {"ProductManifest.json.files[a].sha1: Unknown key"}},
        ErrorCase{"ReleaseTypeNotAString",
                  Document::Release,
                  R"({"files": {"a": {"type": 2}}})",
                  {"ProductManifest.json.files[a].type: Expected enum name"}},
        ErrorCase{
            "ProductAvailabilityOutOfRangeAndWrongType",
            Document::Product,
            R"({"launcher-core": [{"version": {"name": "1"}}, {"availability": {"group": -1, "progress": "x"}}]})",
            {"ProductManifest.json[launcher-core][1].availability.group: Value out of range",
             "ProductManifest.json[launcher-core][1].availability.progress: Expected integer"}},
        ErrorCase{"ProductProgressBeyondSigned32Bits",
                  Document::Product,
                  R"({"launcher-core": [{"availability": {"progress": 3000000000}}]})",
                  {"ProductManifest.json[launcher-core][0].availability.progress: Value out of range"}},
        ErrorCase{"ProductThatIsAnArray", Document::Product, R"([1, 2])", {"ProductManifest.json: Expected object"}},
        ErrorCase{"AllPlatformsWithObjectForReleaseList",
                  Document::AllPlatforms,
                  R"({"linux": {"launcher-core": {}}})",
                  {"ProductManifest.json[linux][launcher-core]: Expected array"}}),
    [](testing::TestParamInfo<ErrorCase> const& info) { return std::string(info.param.name); });

TEST_F(ManifestsTest, MalformedJsonIsReportedAtTheDocumentAndNothingIsReturned) {
  // A repeated key is malformed too: the reader rejects it.
  for (char const* text : {R"({"files": )", R"({"files": {}, "files": {}})", "not json"}) {
    // Made afresh for each text, so that a message about one text cannot stand in for a missing
    // one about the next.
    CapturedLog log;
    EXPECT_FALSE(readReleaseManifest(text).has_value()) << text;
    // The reader's own text comes first; a partial value may add errors of its own after it.
    std::vector<std::string> const errors = parseErrors(log);
    // This has to be an ASSERT: calling front() on an empty vector below would be undefined.
    ASSERT_FALSE(errors.empty()) << text;
    EXPECT_EQ(errors.front().rfind("ProductManifest.json: ", 0), 0u) << errors.front();
    EXPECT_GT(errors.front().size(), std::string("ProductManifest.json: ").size()) << "the reader's message is kept";
  }
}

// The bodies of the events posted to a report service on 127.0.0.1.
class ReportService {
 public:
  // The route is set in the constructor body, when the mutex, the condition and the list it uses
  // already exist, and before start() lets requests in.
  ReportService() {
    // The 17 in the path is the project that the test passes to SentryClient::initialize; the two
    // must agree, or the events miss this route.
    server.routes().Post("/api/17/store/", [this](httplib::Request const& request, httplib::Response& response) {
      {
        // Requests are handled apart from the test's own thread, so bodies changes under the
        // mutex. The inner scope releases it before the notification, so that the woken waiter
        // need not block on it again.
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
      }
      arrived.notify_all();
      response.set_content(R"({"id":"0123456789abcdef0123456789abcdef"})", "application/json");
    });
  }
  bool start() { return server.start(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::string const& caFile() const { return server.caFile(); }

  // Waits (bounded, to end a broken test instead of hanging) for `count` events.
  std::vector<std::string> waitForEvents(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait and after each wake-up, so events that came
    // early count and spurious wake-ups do not. The outcome of the wait is not looked at: after 60
    // seconds whatever has arrived is returned, which can be fewer than count. The list may also
    // be longer than count. It is copied under the lock, so later requests do not alter the
    // caller's list.
    arrived.wait_for(lock, std::chrono::seconds(60), [&] { return bodies.size() >= count; });
    return bodies;
  }

 private:
  testing_support::HttpTestServer server{testing_support::HttpTestServer::Scheme::Https};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> bodies;
};

TEST_F(ManifestsTest, EveryParseErrorIsAlsoSentAsAnErrorReport) {
  ASSERT_TRUE(orvane::net::initialize());
  ReportService service;
  ASSERT_TRUE(service.start());
  sentry::SentryClient::initialize("launcher-bootstrap@1", service.host(), "17", "00112233445566778899aabbccddeeff");
  // The service speaks HTTPS with a certificate authority file of its own, so the client is given
  // that file before the first report is made.
  sentry::SentryClient::getInstance()->useCertificateAuthorityFileForTesting(service.caFile());

  CapturedLog log;
  EXPECT_FALSE(readReleaseManifest(R"({"files": {"a": {"type": "pipe"}}, "extra": true})").has_value());
  // Three reports are expected: the two of the parse and this one.
  REPORT(Error) << "end of the manifest reports";

  std::vector<std::string> reported;
  for (std::string const& body : service.waitForEvents(3)) {
    Json::Value event;
    std::istringstream in(body);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &event, &errors)) << errors;
    std::string const message = event["message"].asString();
    EXPECT_EQ(event["level"].asString(), "error") << message;
    std::size_t const start = message.find(kErrorPrefix);
    // The closing report lacks the manifest prefix and is left out here. The search covers the
    // whole message, so text ahead of the prefix does no harm.
    if (start != std::string::npos) reported.push_back(message.substr(start + sizeof kErrorPrefix - 1));
  }
  // The test does not rely on the order of arrival, so it sorts. The expected list is in sorted
  // order, "extra" before "files", and that is also the order in which the errors are logged, so
  // one list serves both comparisons.
  std::sort(reported.begin(), reported.end());
  std::vector<std::string> const expected{"ProductManifest.json.extra: Unknown key",
                                          "ProductManifest.json.files[a].type: Invalid enum value"};
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(parseErrors(log), expected);
}

// Empty text counts as no manifest rather than as a malformed one: the result is absent, but
// without the message that broken JSON causes.
TEST_F(ManifestsTest, ProductContentsOfAnEmptyTextAreAbsentWithoutAnyMessage) {
  CapturedLog log;
  EXPECT_FALSE(product::fromTrovelManifestContents("").has_value());
  EXPECT_FALSE(product_all_platforms::fromTrovelManifestContents("").has_value());
  EXPECT_TRUE(log.messages("Error").empty());
  EXPECT_TRUE(log.messages("Warning").empty());

  auto const read = product::fromTrovelManifestContents(R"({"launcher-java": []})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->count("launcher-java"), 1u);
  // Handing the parsed manifest to fromTrovelManifest must give an equal result, even though its
  // one product has an empty list.
  EXPECT_EQ(product::fromTrovelManifest(*read), read);
}

TEST_F(ManifestsTest, ProductManifestFilesAreReadWholeOrReportTheFileSystemError) {
  testing_support::TempDir dir;
  posix_filesystem const fs;
  testing_support::writeFile(dir / "linux.json", R"({"launcher-core": [{"version": {"name": "12"}}]})");
  testing_support::writeFile(dir / "all.json", R"({"linux": {"launcher-core": [{"version": {"name": "12"}}]}})");
  testing_support::writeFile(dir / "empty.json", "");
  ASSERT_EQ(::mkdir((dir / "folder.json").c_str(), 0755), 0);

  // Starts from an error on purpose: the check after the call passes only if a successful read
  // clears the code that the caller passed in.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  auto const product = product::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "linux.json"), ec);
  EXPECT_FALSE(ec) << ec.message();
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ(product->at("launcher-core").at(0).version.name, "12");

  ec = std::make_error_code(std::errc::io_error);
  auto const all = product_all_platforms::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "all.json"), ec);
  EXPECT_FALSE(ec) << ec.message();
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("linux").at("launcher-core").at(0).version.name, "12");

  ec = std::make_error_code(std::errc::io_error);
  // An absent manifest alone does not tell that the read failed. Here ec is clear and the result
  // is still absent, so a caller has to look at both.
  EXPECT_FALSE(product::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "empty.json"), ec).has_value());
  EXPECT_FALSE(ec) << "an empty file is read, and its empty text is no manifest";

  EXPECT_FALSE(product::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "missing.json"), ec).has_value());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(
      product_all_platforms::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "missing.json"), ec).has_value());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  // The path exists but is a directory, which is reported as invalid_argument and not as a missing
  // file.
  EXPECT_FALSE(product::fromTrovelManifestFile(fs, path::fromUnixyPath(dir / "folder.json"), ec).has_value());
  EXPECT_EQ(ec, std::errc::invalid_argument);
}

// Selection -----------------------------------------------------------------------------------

struct Offer {
  std::uint32_t group;
  std::int32_t progress;
};

struct SelectionCase {
  char const* name;
  SelectionStrategy strategy;
  std::uint32_t experimentValue;
  std::vector<Offer> offers;
  int expected;  // index into offers, -1 for none
};

void PrintTo(SelectionCase const& row, std::ostream* out) { *out << row.name; }

class SelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, PicksTheExpectedRelease) {
  SelectionCase const& row = GetParam();
  std::vector<Release> releases;
  for (std::size_t i = 0; i < row.offers.size(); ++i) {
    Release release;
    release.availability.group = row.offers[i].group;
    release.availability.progress = row.offers[i].progress;
    // The index serves as the name, so that a failing row tells which release was picked instead.
    release.version.name = std::to_string(i);
    releases.push_back(release);
  }
  Release const* chosen = selectSuitableRelease(releases, row.strategy, row.experimentValue);
  if (row.expected < 0) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    ASSERT_NE(chosen, nullptr);
    // Compares addresses, so the result must point into the given list and not at a copy, even
    // where two offers are alike. Such a pointer holds only while the list lives and is not
    // reallocated.
    EXPECT_EQ(chosen, &releases[static_cast<std::size_t>(row.expected)]) << "picked " << chosen->version.name;
  }
}

// Takes the first release whose progress is 100 or negative, and the last one if there is none:
// 50, 100, 30 gives index 1, and so does 50, 30.
constexpr auto kStable = SelectionStrategy::StableVersions;
// Takes the first release whatever its progress, even 0.
constexpr auto kSnapshots = SelectionStrategy::Snapshots;
// Takes the first release whose bucket, (group xor experimentValue) modulo 100, is below its
// progress. A negative progress counts as complete, and the last release is the fallback. With
// value 5 and group 3 the bucket is 6, so progress 6 is passed over and progress 7 is picked.
constexpr auto kExperiment = SelectionStrategy::ControlledExperiment;

// The edges of the bucket rule are covered here. Value 250 with group 0 gives bucket 50, which is
// not below 50 but is below 51. Group 0xFFFFFFFF with value 0 gives 4294967295 modulo 100, or 95;
// signed arithmetic would give -1 and wrongly pick the offer with progress 95. Progress 0 has no
// bucket below it, so such a release is reached only as the last one. An empty list gives null
// under the three named strategies.
INSTANTIATE_TEST_SUITE_P(
    Strategies, SelectionTest,
    testing::Values(
        SelectionCase{"StableEmptyList", kStable, 0, {}, -1},
        SelectionCase{"SnapshotsEmptyList", kSnapshots, 0, {}, -1},
        SelectionCase{"ExperimentEmptyList", kExperiment, 0, {}, -1},
        SelectionCase{"StableFirstCompleteRollOut", kStable, 0, {{0, 50}, {0, 100}, {0, 30}}, 1},
        SelectionCase{"StableNoneCompleteGivesLast", kStable, 0, {{0, 50}, {0, 30}}, 1},
        SelectionCase{"StableNegativeProgressCountsAsComplete", kStable, 0, {{0, 99}, {0, -1}, {0, 100}}, 1},
        SelectionCase{"SnapshotsAlwaysFirst", kSnapshots, 0, {{0, 0}, {0, 100}}, 0},
        SelectionCase{"ExperimentBucketZeroBelowOne", kExperiment, 7, {{7, 1}, {0, 100}}, 0},
        SelectionCase{"ExperimentProgressZeroNeverPicked", kExperiment, 7, {{7, 0}, {9, 100}, {7, 0}}, 1},
        SelectionCase{"ExperimentProgressZeroOnlyAsLast", kExperiment, 7, {{0, 5}, {7, 0}}, 1},
        SelectionCase{"ExperimentBucketEqualToProgressNotPicked", kExperiment, 250, {{0, 50}, {0, 51}, {0, 0}}, 1},
        SelectionCase{"ExperimentGroupIsXoredIn", kExperiment, 5, {{3, 6}, {3, 7}, {0, 0}}, 1},
        SelectionCase{
            "ExperimentUnsignedBucketOfLargeValues", kExperiment, 0, {{0xFFFFFFFFu, 95}, {0xFFFFFFFFu, 96}}, 1},
        SelectionCase{"ExperimentNegativeProgressCountsAsComplete", kExperiment, 99, {{0, -1}, {0, 100}}, 0},
        SelectionCase{
            "UnknownStrategyActsAsExperiment", static_cast<SelectionStrategy>(9), 7, {{7, 0}, {7, 1}, {0, 0}}, 1}),
    [](testing::TestParamInfo<SelectionCase> const& info) { return std::string(info.param.name); });

// Channel addresses ---------------------------------------------------------------------------

struct ChannelCase {
  char const* name;
  std::string product;
  std::string url;
  std::string channel;
  std::string expected;
};

void PrintTo(ChannelCase const& row, std::ostream* out) { *out << row.name; }

class ChannelTest : public testing::TestWithParam<ChannelCase> {};

// The address keeps everything up to the next-to-last path segment, replaces that segment with the
// SHA-1 of product_name_channel, and ends in the name plus .json. The name is the last segment up
// to its last dot.
TEST_P(ChannelTest, DerivesTheChannelAddress) {
  ChannelCase const& row = GetParam();
  EXPECT_EQ(getManifestUrlForChannel(row.product, row.url, row.channel), row.expected);
}

// Forty characters, as long as a SHA-1 digest in hex, so that the segment to be replaced looks
// like its replacement.
std::string const kDigest(40, 'c');

INSTANTIATE_TEST_SUITE_P(
    Addresses, ChannelTest,
    testing::Values(
        ChannelCase{"DefaultAddress", "launcher",
                    "https://updates.stonewick.example/v1/products/launcher/" + kDigest + "/linux.json", "beta",
                    "https://updates.stonewick.example/v1/products/launcher/" + referenceSha1("launcher_linux_beta") +
                        "/linux.json"},
        ChannelCase{"MacName", "launcher", "https://h.example/p/launcher/" + kDigest + "/mac-os.json", "beta",
                    "https://h.example/p/launcher/" + referenceSha1("launcher_mac-os_beta") + "/mac-os.json"},
        ChannelCase{"NoDotAfterLastSlashTakesWholeName", "launcher", "http://127.0.0.1:8080/products/x/linux", "Beta",
                    "http://127.0.0.1:8080/products/" + referenceSha1("launcher_linux_Beta") + "/linux.json"},
        ChannelCase{"OnlyTheLastDotEndsTheName", "game", "https://h.example/a/b/linux.v2.json", "qa",
                    "https://h.example/a/" + referenceSha1("game_linux.v2_qa") + "/linux.v2.json"},
        ChannelCase{"EmptyChannel", "launcher", "https://h.example/a/b/linux.json", "",
                    "https://h.example/a/" + referenceSha1("launcher_linux_") + "/linux.json"}),
    [](testing::TestParamInfo<ChannelCase> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trovel
