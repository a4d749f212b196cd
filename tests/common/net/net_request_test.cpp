#include "net/net_request.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using orvane::net::NetRequest;

struct HostCase {
  char const* url;
  char const* host;
};

HostCase const kHostCases[] = {
    {"http://a.b/c", "a.b"},
    {"ftp://a.b/c", ""},
    {"https://user@example.org:8443/path?q=1", "example.org"},
    {"https://user@host", "host"},
    {"https://a@b@host/x", "host"},
    {"http://@host/x", "@host"},
    {"http://a@/x", "a@"},
    {"HTTP://a.b/c", ""},
    {"Https://a.b/c", ""},
    {"http://127.0.0.1:8080/x", "127.0.0.1"},
    {"http://host", "host"},
    {"http:///path", ""},
    {"http://:80/", ""},
    {"httpx://a.b/", ""},
    {"a.b/c", ""},
    {"", ""},
    {" http://a.b/", ""},
    {"http://a.b/c\nd", ""},
    {"http://a\nb/c", "a\nb"},
    {"http://a.b:x\r", ""},
    {"https://user:secret@host/", "user"},
};

TEST(NetRequestHost, MatchesTheAddressPattern) {
  std::regex const pattern("https?://([^/:]+@)?([^/:]+).*", std::regex::ECMAScript);
  for (auto const& row : kHostCases) {
    NetRequest request(row.url);
    EXPECT_EQ(request.getHost(), row.host) << "url: " << row.url;
    std::smatch match;
    std::string const url = row.url;
    std::string const expected = std::regex_match(url, match, pattern) ? match[2].str() : std::string();
    EXPECT_EQ(request.host, expected) << "url (against the pattern): " << row.url;
  }
}

TEST(NetRequestHost, LongAddressesDoNotExhaustTheStack) {
  NetRequest longPath("https://files.example/" + std::string(1 << 20, 'p'));
  EXPECT_EQ(longPath.host, "files.example");
  NetRequest longHost("https://" + std::string(1 << 20, 'h') + "/x");
  EXPECT_EQ(longHost.host.size(), std::size_t(1) << 20);
}

TEST(NetRequest, StartsWithTheDocumentedValues) {
  NetRequest request("https://u@h.example:1/p");
  EXPECT_EQ(request.url, "https://u@h.example:1/p");
  EXPECT_EQ(request.method, orvane::net::Method::Get);
  EXPECT_EQ(request.result, orvane::net::NetResult::Pending);
  EXPECT_EQ(request.httpStatus, -100);
  EXPECT_EQ(request.abortRequested.load(), 0);
  EXPECT_EQ(request.timeoutMs, 0);
  EXPECT_EQ(request.resumeFrom, 0);
  EXPECT_EQ(request.elapsedMs, 0);
  EXPECT_FALSE(request.logHostOnly);
  EXPECT_FALSE(request.trackTime);
  EXPECT_EQ(request.getHandler(), nullptr);
  EXPECT_TRUE(request.primaryIp.empty() && request.userAgent.empty() && request.body.empty() && request.error.empty() &&
              request.caFile.empty());
  EXPECT_TRUE(request.headers.empty() && request.cookies.empty() && request.responseHeaders.empty() &&
              request.pinnedPublicKeys.empty());
  auto future = request.done.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(NetRequest, DescriptionIsTheHostOnlyWhenAsked) {
  NetRequest request("https://h.example/secret/path");
  EXPECT_EQ(request.getDescription(), "https://h.example/secret/path");
  request.logHostOnly = true;
  EXPECT_EQ(request.getDescription(), "h.example");
}

TEST(NetRequest, ContentTypeReplacesTheEarlierValue) {
  NetRequest request("http://h/");
  request.setContentType("text/a");
  request.setContentType("application/json");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers["Content-Type"], "application/json");
}

TEST(NetRequest, RequestStringListsTheHeadersThatAreSentThenTheBody) {
  NetRequest request("http://h/");
  request.headers = {{"B", "2"}, {"A", "1"}, {"Empty", ""}, {"", "nameless"}};
  request.body = "payload\nline";
  EXPECT_EQ(request.debugGetRequestString(), "A:1\nB:2\n\npayload\nline");
  NetRequest bare("http://h/");
  EXPECT_EQ(bare.debugGetRequestString(), "\n");
}

}  // namespace
