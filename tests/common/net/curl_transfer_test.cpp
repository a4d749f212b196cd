#include "net/curl_transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "net/net_handler.h"
#include "net/net_request.h"
#include "support/captured_log.h"

namespace {

using orvane::net::NetRequest;
using orvane::net::NetRequestInternal;
namespace callbacks = orvane::net::callbacks;

struct Entry {
  explicit Entry(std::string body = {}) : internal(std::make_shared<NetRequest>("http://h/")) {
    internal.request->body = std::move(body);
  }
  NetRequestInternal internal;
  void* data() { return &internal; }
};

std::size_t feedHeader(Entry& entry, std::string line) {
  return callbacks::header(line.data(), 1, line.size(), entry.data());
}

TEST(HeaderCallback, RecordsNameAndValueOfEachHeaderLine) {
  struct Case {
    std::vector<std::string> lines;
    std::map<std::string, std::string> expected;
  } const cases[] = {
      {{"Content-Type: text/plain\r\n"}, {{"Content-Type", "text/plain"}}},
      {{"HTTP/1.1 200 OK\r\n", "\r\n", "NoBlank:x\r\n"}, {}},
      {{"X-A: b: c\r\n"}, {{"X-A", "b: c"}}},
      {{"X-A: first\r\n", "X-A: second\r\n"}, {{"X-A", "second"}}},
      {{"X-Empty: \r\n"}, {{"X-Empty", ""}}},
      {{"X-Short: "}, {{"X-Short", ""}}},
  };
  for (auto const& row : cases) {
    Entry entry;
    for (auto const& line : row.lines) EXPECT_EQ(feedHeader(entry, line), line.size()) << line;
    EXPECT_EQ(entry.internal.request->responseHeaders, row.expected) << row.lines.front();
  }
}

TEST(HeaderCallback, RefusesWithoutLineOrEntry) {
  std::string line = "A: b\r\n";
  EXPECT_EQ(callbacks::header(line.data(), 1, line.size(), nullptr), 0u);
  Entry entry;
  EXPECT_EQ(callbacks::header(nullptr, 1, 6, entry.data()), 0u);
}

TEST(UploadCallback, CopiesTheBodyPieceByPiece) {
  Entry entry("0123456789");
  char buffer[4];
  std::string sent;
  for (std::size_t n; (n = callbacks::upload(buffer, 1, sizeof buffer, entry.data())) > 0;) sent.append(buffer, n);
  EXPECT_EQ(sent, "0123456789");
  EXPECT_EQ(entry.internal.uploadPos, 10);
}

struct SeekCase {
  char const* name;
  std::int64_t position;
  curl_off_t offset;
  int origin;
  int answer;
  std::int64_t positionAfter;
  char const* logged;  // a line written, or nullptr for none
};

SeekCase const kSeekCases[] = {
    {"start", 7, 3, SEEK_SET, CURL_SEEKFUNC_OK, 3, nullptr},
    {"current", 4, 2, SEEK_CUR, CURL_SEEKFUNC_OK, 6, nullptr},
    {"current back", 4, -4, SEEK_CUR, CURL_SEEKFUNC_OK, 0, nullptr},
    {"end", 0, -10, SEEK_END, CURL_SEEKFUNC_OK, 0, nullptr},
    {"exactly the end", 0, 10, SEEK_SET, CURL_SEEKFUNC_OK, 10, nullptr},
    {"beyond the end", 2, 11, SEEK_SET, CURL_SEEKFUNC_FAIL, 2,
     "NetQueue: CURL seek callback out of bounds: 11 size: 10"},
    {"before the start", 2, -3, SEEK_CUR, CURL_SEEKFUNC_FAIL, 2,
     "NetQueue: CURL seek callback out of bounds: -1 size: 10"},
    {"unknown origin", 2, 0, 7, CURL_SEEKFUNC_FAIL, 2, "NetQueue: CURL seek callback got invalid origin value: 7"},
};

TEST(SeekCallback, MovesWithinTheBodyOnly) {
  for (auto const& row : kSeekCases) {
    testing_support::CapturedLog log;
    Entry entry("0123456789");
    entry.internal.uploadPos = row.position;
    EXPECT_EQ(callbacks::seek(entry.data(), row.offset, row.origin), row.answer) << row.name;
    EXPECT_EQ(entry.internal.uploadPos, row.positionAfter) << row.name;
    if (row.logged) {
      auto const lines = log.containing(row.logged);
      ASSERT_EQ(lines.size(), 1u) << row.name;
      EXPECT_EQ(lines[0].rfind("[Error: ", 0), 0u) << lines[0];
    } else {
      EXPECT_EQ(log.count("NetQueue: CURL seek callback"), 0u) << row.name;
    }
  }
}

class AbortingHandler : public orvane::net::NetHandler {
 public:
  std::int32_t write(NetRequest* request, char const*, std::size_t) override {
    request->abortRequested = 1;
    return refuse ? 1 : 0;
  }
  void progress(NetRequest*, long long current, long long total) override { reported.emplace_back(current, total); }
  bool refuse = false;
  std::vector<std::pair<long long, long long>> reported;
};

TEST(BodyAndProgressCallbacks, FollowTheHandler) {
  char bytes[] = "abcdef";
  EXPECT_EQ(callbacks::body(bytes, 1, 6, nullptr), 0u);
  Entry withoutHandler;
  EXPECT_EQ(callbacks::body(bytes, 2, 3, withoutHandler.data()), 6u);

  Entry entry;
  auto handler = std::make_shared<AbortingHandler>();
  entry.internal.request->setHandler(handler);
  EXPECT_EQ(callbacks::progress(entry.data(), 100, 10, 50, 5), 0);
  ASSERT_EQ(handler->reported.size(), 1u);
  EXPECT_EQ(handler->reported[0], std::make_pair(15LL, 150LL));
  EXPECT_EQ(callbacks::body(bytes, 1, 6, entry.data()), 6u);
  // The handler asked for the abort from write; progress stops the transfer.
  EXPECT_NE(callbacks::progress(entry.data(), 100, 20, 50, 5), 0);
  EXPECT_EQ(handler->reported.size(), 1u);
  handler->refuse = true;
  EXPECT_EQ(callbacks::body(bytes, 1, 6, entry.data()), 0u);
}

}  // namespace
