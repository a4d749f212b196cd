#include "net/curl_wrap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/net_handler.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "support/http_test_server.h"

namespace {

namespace CurlWrap = orvane::net::CurlWrap;

// Runs `body` in a new process of this test program, where nothing has initialised the
// network library yet; the test fails when it returns false.
template <typename Body>
void inFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(body() ? 0 : 1), testing::ExitedWithCode(0), "");
}

#define CHECK_IN_CHILD(condition)                                         \
  if (!(condition)) {                                                     \
    std::fprintf(stderr, "failed: %s (line %d)\n", #condition, __LINE__); \
    return false;                                                         \
  }

TEST(CurlWrapDeathTest, BeforeInitialisationEveryWrapperFailsWithoutCallingTheLibrary) {
  inFreshProcess([] {
    CHECK_IN_CHILD(!CurlWrap::globalInitAttempted());
    CHECK_IN_CHILD(CurlWrap::multi_init() == nullptr);
    CHECK_IN_CHILD(CurlWrap::easy_init() == nullptr);
    CHECK_IN_CHILD(CurlWrap::version_info() == nullptr);
    // Handles that libcurl never made: any call into it with them would crash.
    auto* fakeMulti = reinterpret_cast<CURLM*>(0x10);
    auto* fakeEasy = reinterpret_cast<CURL*>(0x20);
    int running = 5;
    CHECK_IN_CHILD(CurlWrap::multi_perform(fakeMulti, &running) == CURLM_BAD_HANDLE && running == 0);
    int descriptors = 5;
    CHECK_IN_CHILD(CurlWrap::multi_wait(fakeMulti, nullptr, 0, 1000, &descriptors) == CURLM_BAD_HANDLE &&
                   descriptors == -1);
    int maxFd = 5;
    fd_set r, w, e;
    CHECK_IN_CHILD(CurlWrap::multi_fdset(fakeMulti, &r, &w, &e, &maxFd) == CURLM_BAD_HANDLE && maxFd == -1);
    int messages = 5;
    CHECK_IN_CHILD(CurlWrap::multi_info_read(fakeMulti, &messages) == nullptr && messages == 0);
    CHECK_IN_CHILD(CurlWrap::multi_add_handle(fakeMulti, fakeEasy) == CURLM_BAD_HANDLE);
    CHECK_IN_CHILD(CurlWrap::multi_remove_handle(fakeMulti, fakeEasy) == CURLM_BAD_HANDLE);
    long timeout = 0;
    CHECK_IN_CHILD(CurlWrap::multi_timeout(fakeMulti, &timeout) == CURLM_BAD_HANDLE);
    CHECK_IN_CHILD(CurlWrap::multi_cleanup(fakeMulti) == CURLM_BAD_HANDLE);
    CHECK_IN_CHILD(CurlWrap::easy_perform(fakeEasy) == CURLE_FAILED_INIT);
    CHECK_IN_CHILD(CurlWrap::easy_setopt_text(fakeEasy, CURLOPT_URL, "http://x/") == CURLE_FAILED_INIT);
    CHECK_IN_CHILD(CurlWrap::easy_setopt_long(fakeEasy, CURLOPT_VERBOSE, 1L) == CURLE_FAILED_INIT);
    CHECK_IN_CHILD(CurlWrap::easy_setopt_offset(fakeEasy, CURLOPT_RESUME_FROM_LARGE, 1) == CURLE_FAILED_INIT);
    CHECK_IN_CHILD(CurlWrap::easy_setopt_pointer(fakeEasy, CURLOPT_PRIVATE, nullptr) == CURLE_FAILED_INIT);
    long code = 0;
    CHECK_IN_CHILD(CurlWrap::easy_getinfo_long(fakeEasy, CURLINFO_RESPONSE_CODE, &code) == CURLE_FAILED_INIT);
    CurlWrap::easy_reset(fakeEasy);
    CurlWrap::easy_cleanup(fakeEasy);
    CurlWrap::StringList list;
    CHECK_IN_CHILD(!CurlWrap::slist_append(list, "A:b") && list == nullptr);

    CHECK_IN_CHILD(orvane::net::initialize());
    CHECK_IN_CHILD(CurlWrap::globalInitAttempted());
    CHECK_IN_CHILD(orvane::net::initialize());
    CHECK_IN_CHILD(CurlWrap::multi_init() != nullptr);
    CHECK_IN_CHILD(CurlWrap::slist_append(list, "A:b") && CurlWrap::slist_append(list, "C:d"));
    CHECK_IN_CHILD(list != nullptr && std::string(list->next->data) == "C:d");
    return true;
  });
}

TEST(CurlWrapDeathTest, AQueueMadeBeforeInitialisationStillTransfers) {
  inFreshProcess([] {
    testing_support::HttpTestServer server;
    server.routes().Get("/a", [](httplib::Request const&, httplib::Response& response) {
      response.set_content("hello", "text/plain");
    });
    if (!server.start()) return false;
    orvane::net::NetQueue queue;
    CHECK_IN_CHILD(orvane::net::initialize());
    std::string body;
    auto request = std::make_shared<orvane::net::NetRequest>(server.url("/a"));
    request->setHandler(std::make_shared<orvane::net::SaveToString>(&body));
    auto done = request->done.get_future();
    queue.queue_action(request);
    done.wait();
    CHECK_IN_CHILD(request->result == orvane::net::NetResult::Success);
    CHECK_IN_CHILD(body == "hello");
    return true;
  });
}

TEST(CurlWrapDeathTest, WithoutInitialisationARequestFailsButCompletes) {
  inFreshProcess([] {
    orvane::net::NetQueue queue;
    auto request = std::make_shared<orvane::net::NetRequest>("http://127.0.0.1:1/");
    auto done = request->done.get_future();
    queue.queue_action(request);
    done.wait();
    CHECK_IN_CHILD(request->result == orvane::net::NetResult::Failed);
    CHECK_IN_CHILD(!request->error.empty());
    return true;
  });
}

}  // namespace
