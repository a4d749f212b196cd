// Downloads into the staging folder against servers that honour, ignore or botch range
// requests: the whole blob always ends up under its complete name with its SHA-1, and only the
// missing bytes are asked for where a partial blob is left. Each case runs with a blob written
// as it arrives and with a small one held in memory until it is whole.
#include "application/tasks/staged_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update_fixture.h"

namespace update_testing {
namespace {

using orvane::net::NetRequest;
using orvane::net::NetResult;
using testing_support::readFile;
using testing_support::sha1Hex;
using testing_support::writeFile;

// How the blob's route answers.
enum class Ranges {
  Honoured,       // 206 with the asked part (the HTTP library's own handling)
  Ignored,        // 200 with the whole blob, whatever was asked
  WrongPart,      // 206 with "bytes 0-..." and the whole blob when a range is asked
  BreaksOffOnce,  // the first answer stops half-way through; later ones honour ranges
};

class StagedDownloadTest : public UpdateTest, public testing::WithParamInterface<std::size_t> {
 protected:
  std::size_t const kSize = GetParam();

  void SetUp() override {
    UpdateTest::SetUp();
    blob = noise(kSize, 7);
    server.http().routes().Get(
        "/blob", [this](httplib::Request const& request, httplib::Response& response) { answer(request, response); });
    server.http().routes().Get("/failing", [](httplib::Request const&, httplib::Response& response) {
      response.status = 500;
      response.set_content("an error page, not the blob", "text/plain");
    });
    start();
  }

  void answer(httplib::Request const& request, httplib::Response& response) {
    std::string const range = request.get_header_value("Range");
    std::size_t const from = range.empty() ? 0 : std::stoul(range.substr(6));
    std::size_t const n = answered++;
    {
      std::lock_guard lock(mutex);
      ranges.push_back(range);
    }
    if (mode == Ranges::Ignored || (mode == Ranges::WrongPart && !range.empty())) {
      if (mode == Ranges::WrongPart) {
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
      } else {
        response.status = 200;
      }
      // Sent in chunks, so the HTTP library cannot cut it to the asked range.
      ++sending;
      response.set_chunked_content_provider(
          "application/octet-stream",
          [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= blob.size()) {
              sink.done();
              return true;
            }
            std::size_t const length = std::min<std::size_t>(65536, blob.size() - offset);
            served += length;
            return sink.write(blob.data() + offset, length);
          },
          [this](bool) { --sending; });
      return;
    }
    if (mode == Ranges::BreaksOffOnce && n == 0) {
      ++sending;
      response.set_content_provider(
          blob.size(), "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::size_t const half = blob.size() / 2;
            if (offset >= half) return false;  // drops the connection
            served += half - offset;
            return sink.write(blob.data() + offset, half - offset);
          },
          [this](bool) { --sending; });
      return;
    }
    served += kSize - from;
    response.set_content(blob, "application/octet-stream");
  }

  trovel::download_operation download() const {
    trovel::download_operation operation;
    operation.compression = trovel::CompressionType::Raw;
    operation.sha1 = sha1Hex(blob);
    operation.download_sha1 = operation.sha1;
    operation.url = server.url("/blob");
    operation.size = kSize;
    operation.destination = path::fromUnixyPath(dir / operation.sha1);
    return operation;
  }
  std::string staged() const { return dir / sha1Hex(blob); }
  std::string partial() const { return staged() + ".part"; }

  // Runs the download as an update does; null when nothing needed downloading.
  std::shared_ptr<NetRequest> run() {
    StagedDownload prepared = prepareStagedDownload(fs, download(), kSize, 0, nullptr);
    if (prepared.staged) return nullptr;
    EXPECT_TRUE(prepared.request);
    std::future<void> done = prepared.request->done.get_future();
    queue->queue_action(prepared.request);
    done.wait();
    return prepared.request;
  }

  // Until every answer sent in pieces is over: one the client cut off may still be pushing
  // bytes after its request ended, which would count for the next case.
  void waitForAnswers() {
    for (int i = 0; sending.load() != 0 && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sending.load(), 0) << "an answer never ended";
  }

  std::vector<std::string> rangesAsked() {
    std::lock_guard lock(mutex);
    return ranges;
  }

  std::string blob;
  std::atomic<Ranges> mode{Ranges::Honoured};  // read by the server thread
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> served{0};  // body bytes sent
  std::atomic<int> sending{0};         // answers whose body is sent in pieces, not yet over
  std::mutex mutex;
  std::vector<std::string> ranges;  // guarded by `mutex`; the Range header of each request
};

TEST_P(StagedDownloadTest, APartialBlobIsContinuedOrReplacedAsTheServerAnswers) {
  std::size_t const kept = kSize / 3;
  std::string const keptRange = "bytes=" + std::to_string(kept) + "-";
  struct Case {
    char const* name;
    Ranges mode;
    std::string partial;  // left by an interrupted run; empty: none
    std::size_t served;   // body bytes the server sends in all
    std::vector<std::string> ranges;
    // A refused answer is cut off by the client, after the server has pushed some of it:
    // `served` is then what the other answers send.
    bool refusedOnce = false;
  };
  std::string garbled = blob.substr(0, kept);
  garbled[kept / 2] ^= 1;
  Case const cases[] = {
      {"no partial blob", Ranges::Honoured, "", kSize, {""}},
      {"the server honours the range", Ranges::Honoured, blob.substr(0, kept), kSize - kept, {keptRange}},
      {"the server ignores the range", Ranges::Ignored, blob.substr(0, kept), kSize, {keptRange}},
      {"the server sends another part", Ranges::WrongPart, blob.substr(0, kept), kSize, {keptRange, ""}, true},
      {"the partial blob is damaged", Ranges::Honoured, garbled, kSize - kept + kSize, {keptRange, ""}},
      {"the partial blob is as long as the blob", Ranges::Honoured, std::string(kSize, 'x'), kSize, {""}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    waitForAnswers();
    mode = c.mode;
    served = 0;
    answered = 0;
    {
      std::lock_guard lock(mutex);
      ranges.clear();
    }
    std::remove(staged().c_str());
    if (!c.partial.empty()) writeFile(partial(), c.partial);

    std::shared_ptr<NetRequest> const request = run();

    ASSERT_TRUE(request);
    EXPECT_EQ(request->result, NetResult::Success);
    EXPECT_TRUE(readFile(staged()) == blob) << "the whole blob under its complete name";
    EXPECT_FALSE(exists(partial()));
    if (c.refusedOnce) {
      EXPECT_GT(served.load(), c.served);
      EXPECT_LE(served.load(), c.served + kSize);
    } else {
      EXPECT_EQ(served.load(), c.served);
    }
    EXPECT_EQ(rangesAsked(), c.ranges);
  }
}

TEST_P(StagedDownloadTest, ATransferThatBreaksOffIsContinuedByTheRetry) {
  mode = Ranges::BreaksOffOnce;

  std::shared_ptr<NetRequest> const request = run();

  ASSERT_TRUE(request);
  EXPECT_EQ(request->result, NetResult::Success);
  EXPECT_TRUE(readFile(staged()) == blob);
  std::vector<std::string> const asked = rangesAsked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "");
  EXPECT_NE(asked[1], "") << "the retry continues what arrived";
  EXPECT_LT(served.load(), kSize + kSize / 2) << "nothing arrived twice but what was in flight";
}

TEST_P(StagedDownloadTest, ABlobStagedWithItsSha1IsNotDownloadedAgain) {
  writeFile(staged(), blob);
  EXPECT_EQ(run(), nullptr);
  EXPECT_EQ(answered.load(), 0u);

  // So is a whole blob left under the partial name; it takes the complete one.
  std::remove(staged().c_str());
  writeFile(partial(), blob);
  EXPECT_EQ(run(), nullptr);
  EXPECT_EQ(answered.load(), 0u);
  EXPECT_TRUE(readFile(staged()) == blob);
  EXPECT_FALSE(exists(partial()));

  // The same name with other bytes is downloaded again, and replaced.
  std::string changed = blob;
  changed[10] ^= 1;
  writeFile(staged(), changed);
  std::shared_ptr<NetRequest> const request = run();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->result, NetResult::Success);
  EXPECT_TRUE(readFile(staged()) == blob);
}

TEST_P(StagedDownloadTest, AnErrorAnswerLeavesNeitherAPartialNorAStagedBlob) {
  writeFile(partial(), blob.substr(0, 1000));
  trovel::download_operation operation = download();
  operation.url = server.url("/failing");
  StagedDownload prepared = prepareStagedDownload(fs, operation, kSize, 0, nullptr);
  ASSERT_TRUE(prepared.request);
  std::future<void> done = prepared.request->done.get_future();
  queue->queue_action(prepared.request);
  done.wait();

  EXPECT_NE(prepared.request->result, NetResult::Success);
  EXPECT_FALSE(exists(staged()));
  EXPECT_FALSE(exists(partial())) << "an error page is not part of the blob";
}

INSTANTIATE_TEST_SUITE_P(Blobs, StagedDownloadTest, testing::Values(std::size_t{300000}, std::size_t{40000}),
                         [](testing::TestParamInfo<std::size_t> const& info) {
                           return info.param > 65536 ? "WrittenAsTheyArrive" : "HeldUntilWhole";
                         });

}  // namespace
}  // namespace update_testing
