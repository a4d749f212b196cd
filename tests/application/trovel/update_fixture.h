// Shared pieces of the update tests: a network queue against a BlobServer, a real folder tree
// maker, and recorders for the callbacks (which may be called from the queue's
// thread).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "application/tasks/trovel_update.h"
#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "support/captured_log.h"
#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"

namespace update_testing {

using orvane::filesystem::path;
using testing_support::Blobs;
using testing_support::BlobServer;
using testing_support::lzmaCompress;
using testing_support::LzmaWriter;
using testing_support::PublishedManifest;
using testing_support::ReleaseBuilder;
using testing_support::sha1Hex;
using testing_support::snapshotFolder;

using testing_support::CapturedLog;

// What the callbacks of one run received.
struct Recorder {
  std::mutex mutex;
  std::vector<double> progress;
  std::vector<std::string> status;

  UpdateProgressCallback progressCallback() {
    return [this](double value) {
      std::lock_guard lock(mutex);
      progress.push_back(value);
    };
  }
  UpdateStatusCallback statusCallback() {
    return [this](std::string const& text) {
      std::lock_guard lock(mutex);
      status.push_back(text);
    };
  }
};

// Answers true from its `from`-th poll on (counting from 1), as a cancelled window does; 0 never.
class AbortAfter {
 public:
  explicit AbortAfter(int from) : from(from) {}
  UpdateAbortCallback callback() {
    return [this] {
      int const poll = ++polls;
      return from > 0 && poll >= from;
    };
  }
  int polls_so_far() const { return polls; }

 private:
  int from;
  std::atomic<int> polls{0};
};

// Makes entries below a folder with plain system calls.
class Tree {
 public:
  explicit Tree(std::string root) : root(std::move(root)) { ::mkdir(this->root.c_str(), 0755); }

  Tree& file(std::string const& relative, std::string const& contents, bool executable = false) {
    testing_support::writeFile(at(relative), contents);
    EXPECT_EQ(::chmod(at(relative).c_str(), executable ? 0755 : 0644), 0) << relative;
    return *this;
  }
  Tree& dir(std::string const& relative) {
    EXPECT_EQ(::mkdir(at(relative).c_str(), 0755), 0) << relative;
    return *this;
  }
  Tree& link(std::string const& relative, std::string const& target) {
    EXPECT_EQ(::symlink(target.c_str(), at(relative).c_str()), 0) << relative;
    return *this;
  }
  std::string at(std::string const& relative) const { return root + "/" + relative; }

  std::string root;
};

inline bool exists(std::string const& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0;
}

// Compressible text of about `size` bytes, different for each seed.
inline std::string text(std::size_t size, int seed) {
  std::string out;
  while (out.size() < size) {
    out += "line " + std::to_string(out.size() % 977) + " of seed " + std::to_string(seed) + ": stonewick\n";
  }
  out.resize(size);
  return out;
}

// Bytes that do not compress.
inline std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

// A queue that takes the network as present, and the server it talks to.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orvane::net::initialize());
    trovel::init();
  }

  // Starts the server (after the test's own routes) and the queue.
  void start() {
    ASSERT_TRUE(server.start());
    queue = std::make_unique<orvane::net::NetQueue>("StonewickTest/1", [] { return true; });
  }

  UpdateEntry entryFor(testing_support::PublishedManifest const& manifest) const {
    UpdateEntry entry;
    entry.version = "1";
    entry.manifestUrl = manifest.url;
    entry.manifestSha1 = manifest.sha1;
    return entry;
  }

  path target() const { return path::fromUnixyPath(dir / "target"); }
  path staging() const { return path::fromUnixyPath(dir / "staging"); }

  // One update run; stdout holds what it wrote there.
  bool update(std::vector<UpdateEntry> const& entries, Recorder* recorder = nullptr,
              UpdateAbortCallback abort = nullptr) {
    testing::internal::CaptureStdout();
    bool const ok =
        trovelUpdate(fs, *queue, entries, target(), staging(), recorder ? recorder->progressCallback() : nullptr,
                     recorder ? recorder->statusCallback() : nullptr, std::move(abort));
    stdoutText = testing::internal::GetCapturedStdout();
    return ok;
  }

  // Requests for the blobs, not the manifests.
  std::size_t blobRequests() const {
    std::size_t n = 0;
    for (auto const& request : server.requests()) n += request.find("/blobs/") != std::string::npos ? 1 : 0;
    return n;
  }

  testing_support::TempDir dir;
  CapturedLog log;
  BlobServer server;
  orvane::filesystem::posix_filesystem const fs;  // outlives the requests that write through it
  std::unique_ptr<orvane::net::NetQueue> queue;   // dies before the server and the file system
  std::string stdoutText;
};

}  // namespace update_testing
