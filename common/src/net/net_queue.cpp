#include "net/net_queue.h"

#include <mutex>
#include <utility>

#include "net/curl_wrap.h"
#include "net/net_queue_private.h"
#include "platform/network.h"

namespace {
constexpr char kDefaultUserAgent[] = "StonewickLauncher/1.0";

std::mutex initializeMutex;
}  // namespace

namespace orvane::net {

bool initialize() {
  std::lock_guard lock(initializeMutex);
  if (CurlWrap::globalInitAttempted()) return true;
  // No global clean-up at exit: the error-report client's queue is never destroyed and may
  // still be transferring while exit handlers run; the process releases everything anyway.
  return CurlWrap::global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

NetQueue::NetQueue() : NetQueue(kDefaultUserAgent) {}

NetQueue::NetQueue(std::string const& userAgent) : NetQueue(userAgent, &orvane::platform::hasNetworkAccess) {}

NetQueue::NetQueue(std::string const& userAgent, std::function<bool()> networkCheck)
    : d(std::make_unique<NetQueuePrivate>(userAgent, std::move(networkCheck))) {}

NetQueue::~NetQueue() = default;

void NetQueue::queue_action(std::shared_ptr<NetRequest> request) {
  if (!request) return;
  d->queue_add(std::make_unique<NetRequestInternal>(std::move(request)));
}

void NetQueue::shutdown() { d->shutdown(); }

void NetQueue::abortAll() { d->abortAll(); }

}  // namespace orvane::net
