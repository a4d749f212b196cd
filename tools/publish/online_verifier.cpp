#include "tools/publish/online_verifier.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "net/net_handler.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "platform/user_agent.h"
#include "tools/publish/service_layout.h"
#include "trovel/sha1.h"

namespace publish {
namespace {

using orvane::net::NetRequest;
using orvane::net::NetResult;

// Transfers at a time; the queue runs at most six of them, the rest wait in it.
constexpr std::size_t kInFlight = 24;
// Enough of a body to tell an HTML page.
constexpr std::size_t kSniffBytes = 256;
constexpr char kWrongBase[] =
    "was it published with the right --base-url, and is the objects/ folder uploaded below that address?";

// Hashes and counts the body as it arrives; keeps the head of it, and all of it when asked.
class CheckingHandler : public orvane::net::NetHandler {
 public:
  CheckingHandler(std::uint64_t expectedSize, bool keepBody) : limit(expectedSize), keepBody(keepBody) {}

  std::int32_t write(NetRequest*, char const* data, std::size_t length) override {
    hasher.update(data, length);
    size += length;
    if (keepBody) {
      body.append(data, length);
    } else if (body.size() < kSniffBytes) {
      body.append(data, std::min(length, kSniffBytes - body.size()));
    }
    // A server sending without end must not keep the check running; one byte more proves it.
    if (size > limit) {
      tooLong = true;
      return orvane::net::kWriteStop;
    }
    return orvane::net::kWriteAccepted;
  }

  std::uint64_t limit;
  bool keepBody;
  trovel::SHA1 hasher;
  std::uint64_t size = 0;
  bool tooLong = false;
  std::string body;
};

// What one fetched address turned out to be.
struct Fetched {
  std::shared_ptr<NetRequest> request;
  std::shared_ptr<CheckingHandler> handler;
  std::future<void> done;
};

std::string headerValue(NetRequest const& request, std::string const& name) {
  for (auto const& [key, value] : request.responseHeaders) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  }
  return {};
}

bool looksLikeHtml(NetRequest const& request, std::string const& head) {
  std::string type = headerValue(request, "Content-Type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type.rfind("text/html", 0) == 0) return true;
  std::string start = head.substr(
      head.find_first_not_of(" \t\r\n") == std::string::npos ? head.size() : head.find_first_not_of(" \t\r\n"));
  start.resize(std::min<std::size_t>(start.size(), 14));
  std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return std::tolower(c); });
  return start.rfind("<!doctype html", 0) == 0 || start.rfind("<html", 0) == 0;
}

class OnlineVerifier {
 public:
  explicit OnlineVerifier(OnlineVerifyOptions options)
      // The check answers whether the service can be reached; the queue's own look at the
      // machine's interfaces would refuse a service on this machine when no other network is up.
      : options(std::move(options)), queue(utils::getUserAgent(), [] { return true; }) {}

  VerifyReport run() {
    std::string const url = productManifestUrl(options.manifestUrl, options.channel);
    if (!isHttpUrl(url)) {
      report.problems.push_back(url + ": not an http:// or https:// address");
      return std::move(report);
    }
    // The product manifest has no size or SHA-1 of its own to check; a megabyte-sized
    // limit keeps a wrong address from streaming without end.
    Fetched product = fetch(url, 64ull << 20, /*keepBody=*/true);
    wait(product);
    ++report.productManifests;
    if (!answered(url, "the product manifest", product, /*document=*/true)) return std::move(report);
    std::optional<trovel::ProductManifest> const manifest =
        trovel::product::fromTrovelManifestContents(product.handler->body);
    if (!manifest) {
      report.problems.push_back(url + ": is not a product manifest");
      return std::move(report);
    }

    for (auto const& [component, releases] : *manifest) {
      for (std::size_t index : offeredReleases(releases)) {
        trovel::Release const& release = releases[index];
        ++report.releases;
        checkRelease(component + " " + release.version.name, release.manifest);
      }
    }
    fetchBlobs();
    return std::move(report);
  }

 private:
  Fetched fetch(std::string const& url, std::uint64_t size, bool keepBody) {
    Fetched fetched{std::make_shared<NetRequest>(url), std::make_shared<CheckingHandler>(size, keepBody), {}};
    fetched.request->setHandler(fetched.handler);
    fetched.request->caFile = options.caFile;
    fetched.done = fetched.request->done.get_future();
    queue.queue_action(fetched.request);
    return fetched;
  }

  static void wait(Fetched& fetched) { fetched.done.wait(); }

  // Whether the transfer brought a document; a problem line for `what` at `url` otherwise.
  bool answered(std::string const& url, std::string const& what, Fetched const& fetched, bool document) {
    NetRequest const& request = *fetched.request;
    if (request.result == NetResult::Success && !fetched.handler->tooLong) {
      if (document && looksLikeHtml(request, fetched.handler->body)) {
        report.problems.push_back(url + ": the server answers an HTML page, not " + what +
                                  " (is the file missing and answered with a page?)");
        return false;
      }
      return true;
    }
    if (fetched.handler->tooLong) return true;  // the size check names it
    if (request.httpStatus == 404 || request.httpStatus == 410) {
      report.problems.push_back(url + ": " + what + " is missing (HTTP " + std::to_string(request.httpStatus) + ")");
    } else if (request.httpStatus >= 400) {
      report.problems.push_back(url + ": " + what + " is refused (HTTP " + std::to_string(request.httpStatus) + ")");
    } else {
      report.problems.push_back(url + ": " + what + " cannot be fetched: " +
                                (request.error.empty() ? std::string("no answer") : request.error));
    }
    return false;
  }

  // Whether the body has the announced size and SHA-1; problem lines otherwise.
  bool matches(std::string const& url, std::string const& what, Fetched const& fetched,
               trovel::Downloadable const& expected) {
    CheckingHandler& handler = *fetched.handler;
    if (looksLikeHtml(*fetched.request, handler.body)) {
      report.problems.push_back(url + ": the server answers an HTML page, not " + what +
                                " (is the file missing and answered with a page?)");
      return false;
    }
    if (handler.tooLong) {
      report.problems.push_back(url + ": " + what + " has more than the " + std::to_string(expected.size) +
                                " bytes the manifest says");
      return false;
    }
    if (handler.size != expected.size) {
      report.problems.push_back(url + ": " + what + " has " + std::to_string(handler.size) +
                                " bytes, the manifest says " + std::to_string(expected.size));
      return false;
    }
    std::string const sha1 = handler.hasher.final();
    if (sha1 != expected.sha1) {
      report.problems.push_back(url + ": " + what + " has the SHA-1 " + sha1 + ", the manifest says " + expected.sha1 +
                                " (changed after publishing?)");
      return false;
    }
    return true;
  }

  void checkRelease(std::string const& release, trovel::Downloadable const& manifest) {
    std::string const what = "the release manifest of " + release;
    if (!checkedReleases.insert(manifest.url).second) return;
    Fetched fetched = fetch(manifest.url, manifest.size, /*keepBody=*/true);
    wait(fetched);
    if (!answered(manifest.url, what, fetched, /*document=*/false)) {
      report.problems.back() += "; " + std::string(kWrongBase);
      return;
    }
    if (!matches(manifest.url, what, fetched, manifest)) return;
    std::optional<trovel::ReleaseManifest> const files = trovel::readReleaseManifest(fetched.handler->body);
    if (!files) {
      report.problems.push_back(manifest.url + ": " + what + " is not a release manifest");
      return;
    }
    for (auto const& [key, entry] : files->files) {
      for (auto const& [kind, download] : entry.downloads) {
        if (wanted.emplace(download.url, download).second)
          namedBy.emplace(download.url, release + " " + key + " (" + kind + ")");
        blobsOfRelease[release].insert(download.url);
      }
    }
  }

  void fetchBlobs() {
    std::deque<std::pair<trovel::Downloadable, Fetched>> running;
    std::set<std::string> failed;
    auto settle = [&] {
      auto& [download, fetched] = running.front();
      wait(fetched);
      std::string const what = "the blob of " + namedBy.at(download.url);
      if (!answered(download.url, what, fetched, /*document=*/false) || !matches(download.url, what, fetched, download))
        failed.insert(download.url);
      running.pop_front();
    };
    for (auto const& [url, download] : wanted) {
      ++report.blobs;
      if (running.size() >= kInFlight) settle();
      running.emplace_back(download, fetch(url, download.size, /*keepBody=*/false));
    }
    while (!running.empty()) settle();

    // A wrong base address shows as every blob of a release failing at once.
    for (auto const& [release, urls] : blobsOfRelease) {
      bool const noneArrived = urls.size() > 1 && std::all_of(urls.begin(), urls.end(), [&](std::string const& url) {
                                 return failed.count(url);
                               });
      if (noneArrived)
        report.problems.push_back(release + ": none of its " + std::to_string(urls.size()) + " blobs arrived; " +
                                  kWrongBase);
    }
  }

  OnlineVerifyOptions options;
  orvane::net::NetQueue queue;
  VerifyReport report;
  std::set<std::string> checkedReleases;
  std::map<std::string, trovel::Downloadable> wanted;           // blob address -> what it must be
  std::map<std::string, std::string> namedBy;                   // blob address -> the first file naming it
  std::map<std::string, std::set<std::string>> blobsOfRelease;  // release -> blob addresses
};

}  // namespace

std::vector<std::size_t> offeredReleases(std::vector<trovel::Release> const& releases) {
  std::vector<std::size_t> offered;
  if (releases.empty()) return offered;
  offered.push_back(0);
  bool complete = false;
  for (std::size_t i = 0; i < releases.size() && !complete; ++i) {
    auto const progress = static_cast<std::uint32_t>(releases[i].availability.progress);
    complete = progress > 99;
    if ((complete || progress != 0) && i != 0) offered.push_back(i);
  }
  if (!complete && releases.size() > 1) offered.push_back(releases.size() - 1);
  return offered;
}

VerifyReport verifyOnline(OnlineVerifyOptions const& options) {
  if (!orvane::net::initialize()) {
    VerifyReport report;
    report.problems.push_back("the network library cannot start");
    return report;
  }
  return OnlineVerifier(options).run();
}

}  // namespace publish
