/*
 * Runs network requests on one worker thread over libcurl's multi interface. Callers put entries
 * at the front of `pending`; a pass of thread_fn takes at most one from the back, starts it into
 * `running`, lets libcurl work and handles the finished transfers. A finished transfer's outcome
 * is recorded first, then the handler's answer decides between completing the request and queuing
 * it again. `mutex` guards both lists and the stop flag and is released while transfers are
 * performed. At shutdown what is left ends Aborted, before the multi handle is freed.
 */
#include "net/net_queue_private.h"

#include <chrono>
#include <future>
#include <system_error>
#include <utility>

#include "logging/log.h"
#include "net/curl_transfer.h"
#include "net/net_handler.h"
#include "net/net_request.h"
#include "sentry/sentry_log.h"
#include "utils/thread_name.h"

namespace {
constexpr std::string_view kLogSource = "common/src/net/net_queue_private";

using orvane::net::NetFailure;
using orvane::net::NetRequest;
using orvane::net::NetResult;
namespace CurlWrap = orvane::net::CurlWrap;

constexpr auto kNetworkStateLifetime = std::chrono::seconds(30);
constexpr auto kIdleWait = std::chrono::seconds(30);
constexpr int kSocketWaitMs = 1000;

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Back to the state before the first attempt, for another run.
void resetForRetry(NetRequest& request) {
  // abortRequested is left as it is, so a request asked to abort keeps that mark through a retry.
  request.result = NetResult::Pending;
  request.httpStatus = -100;
  request.error.clear();
  request.failure = NetFailure::None;
  request.responseHeaders.clear();
  request.elapsedMs = 0;
  request.primaryIp.clear();
}

// Frees the entry, then fulfils the request's promise.
void complete(std::unique_ptr<orvane::net::NetRequestInternal> entry) {
  // The request is moved out first so that it outlives its entry. The entry's libcurl handles are
  // then gone before a thread waiting on the future can go on.
  std::shared_ptr<NetRequest> request = std::move(entry->request);
  entry.reset();
  try {
    request->done.set_value();
  } catch (std::future_error const& e) {
    LOG_ERROR << "NetQueue: Request completed twice: " << request->getDescription() << " (" << e.what() << ")";
  }
}

// The result of a finished transfer from libcurl's code, with the log line and breadcrumb or
// report each kind of failure gets.
NetResult classify(CURLcode code, long responseCode, std::string const& error, std::string const& description) {
  // With CURLE_OK the status alone decides: 302 is Success, 404 is Failed. With any other code the
  // status plays no part.
  if (code == CURLE_OK) return responseCode < 400 ? NetResult::Success : NetResult::Failed;
  // A connect timeout can arrive as CURLE_COULDNT_CONNECT, told apart only by its message. It is
  // worked out before the DNS test so that the timeout wins if the text mentions DNS servers too.
  bool const connectTimedOut = code == CURLE_COULDNT_CONNECT && error.find("Connection timed out") != std::string::npos;
  if (code == CURLE_COULDNT_RESOLVE_HOST || (!connectTimedOut && code != CURLE_OPERATION_TIMEDOUT &&
                                             error.find("Could not contact DNS servers") != std::string::npos)) {
    CRUMB(Info, Network) << "NetQueue: Failed to contact DNS servers: " << description;
    return NetResult::CouldNotResolve;
  }
  if (code == CURLE_OPERATION_TIMEDOUT || connectTimedOut) {
    CRUMB(Info, Network) << "NetQueue: Action timed out: " << description;
    return NetResult::TimedOut;
  }
  if (code == CURLE_WRITE_ERROR) {
    REPORT(Warning) << "NetQueue: Action failed in handler write: " << description;
    return NetResult::Failed;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    CRUMB(Info, Network) << "NetQueue: Action aborted: " << description;
    return NetResult::Aborted;
  }
  REPORT(Error) << "NetQueue: Action failed with result \"" << error << "\" (" << static_cast<int>(code)
                << ") : " << description;
  return NetResult::Failed;
}

// The kind of transport failure of libcurl's code, for the messages the player sees.
NetFailure failureOf(CURLcode code) {
  // Goes by libcurl's code alone: an HTTP 404 gives None although its result is Failed, and a
  // timeout or an unresolved host falls to Other.
  switch (code) {
    case CURLE_OK:
    case CURLE_ABORTED_BY_CALLBACK:
      return NetFailure::None;
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return NetFailure::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return NetFailure::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
      return NetFailure::Tls;
    default:
      return NetFailure::Other;
  }
}

// Writes what the finished transfer tells into `request` and logs it; the transfer's result.
NetResult recordOutcome(NetRequest& request, CURL* easy, CURLcode code, char const* errorBuffer) {
  std::string const& description = request.getDescription();
  char* ip = nullptr;
  if (CurlWrap::easy_getinfo_text(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0') {
    LOG_INFO << "NetQueue: Primary ip: " << ip << ", Host: " << request.getHost();
    request.primaryIp = ip;
  } else {
    CRUMB(Error, Network) << "NetQueue: No ip address available. Error code " << static_cast<int>(code)
                          << ", Host: " << request.getHost();
  }

  long responseCode = 0;
  CurlWrap::easy_getinfo_long(easy, CURLINFO_RESPONSE_CODE, &responseCode);
  std::string const error = code == CURLE_OK ? std::string() : std::string(errorBuffer);
  NetResult const result = classify(code, responseCode, error, description);

  // Filled in before handle_curl_msg calls the handler's finish, which reads the result from here.
  request.httpStatus = static_cast<std::int32_t>(responseCode);
  request.elapsedMs = request.trackTime ? millisecondsSince(request.startTime) : 0;
  request.result = result;
  request.error = error;
  request.failure = failureOf(code);
  LOG_INFO << "NetQueue: Action finished: " << description;
  // 0: no answer came. An abort is no failure.
  if (result != NetResult::Success && result != NetResult::Aborted) {
    LOG_INFO << "NetQueue: Request failed with HTTP status " << responseCode << ": " << description;
  }
  return result;
}

}  // namespace

namespace orvane::net {

NetQueuePrivate::NetQueuePrivate(std::string userAgent_, std::function<bool()> networkCheck_)
    : userAgent(std::move(userAgent_)),
      networkAvailable(kNetworkStateLifetime),
      networkCheck(std::move(networkCheck_)) {
  // Held from before the thread starts: the worker needs this mutex to signal, so it can do so
  // only once the wait below has released it.
  util::MutexLock lock(mutex);
  LOG_INFO << "NetQueue: Setting up.";
  try {
    worker = std::thread([this] { thread_fn(); });
  } catch (std::system_error const&) {
    LOG_ERROR << "NetQueue: Failed to start worker thread.";
    // With this state queue_add ends requests as Aborted and shutdown returns without a join.
    state = QueueState::ShutDown;
    return;
  }
  while (!workerSignalled) lock.wait(wakeUp);
  state = QueueState::Running;
}

NetQueuePrivate::~NetQueuePrivate() { shutdown(); }

bool NetQueuePrivate::checkNetwork() {
  // The loader runs only when no cached value is usable, so a change of network can go unnoticed
  // for up to 30 seconds. No value counts as offline.
  return networkAvailable.get_or_load_and_set([this] { return std::optional<bool>(networkCheck()); }).value_or(false);
}

void NetQueuePrivate::queue_add(Entry entry) {
  util::MutexLock lock(mutex);
  if (state == QueueState::Running) {
    entry->queue = this;
    pending.push_front(std::move(entry));
    wakeUp.notify_one();
    // A worker waiting for socket activity may have a free slot for it.
    if (multi) CurlWrap::multi_wakeup(multi.get());
    return;
  }
  NetRequest& request = *entry->request;
  // Set before finish, which reads it. The answer is ignored, because a retry could not be served
  // any more.
  request.result = NetResult::Aborted;
  if (request.handler) (void)request.handler->finish(&request);
  complete(std::move(entry));
}

void NetQueuePrivate::shutdown() {
  {
    util::MutexLock lock(mutex);
    LOG_INFO << "NetQueue: Initiating shutdown.";
    // Also the way out for a repeated call after the worker has ended.
    if (state != QueueState::Running) {
      LOG_INFO << "NetQueue: No thread currently running";
      return;
    }
    stopRequested = 1;
    // Ends an idle wait at once. A worker waiting in multi_poll is not woken by this and sees the
    // stop when the poll returns, after 1000 ms at most.
    wakeUp.notify_all();
  }
  LOG_INFO << "NetQueue: Waiting for worker thread to finish...";
  {
    // A separate mutex, since the worker still takes `mutex` on its way out and joining under that
    // one would deadlock. A second caller waits here and then finds the thread no longer joinable.
    util::MutexLock lock(joinMutex);
    // A handler that shuts its own queue down cannot wait for itself.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  LOG_INFO << "NetQueue: Done.";
}

void NetQueuePrivate::abortAll() {
  util::MutexLock lock(mutex);
  // Only marks the requests; they stay in their lists and leave them in the worker's normal
  // course. The mutex is needed because the worker changes both lists meanwhile.
  for (Entry const& entry : pending) entry->request->abortRequested.store(1);
  for (Entry const& entry : running) entry->request->abortRequested.store(1);
}

void NetQueuePrivate::thread_fn() {
  utils::set_thread_name("NetQueue::thread_fn");
  // Written before the constructor may return: a process that ends right after making its queue
  // would otherwise destroy the log's statics under this line.
  CRUMB(Info, Network) << "NetQueue: worker thread started.";
  {
    util::MutexLock lock(mutex);
    // Without the library initialised this gives no handle; the first transfer tries again.
    multi = CurlWrap::multi_init();
    workerSignalled = true;
    wakeUp.notify_all();
  }

  int runningTransfers = 0;
  for (bool lastPass = false; !lastPass;) {
    // Asked without the mutex, so a slow check does not hold up callers of queue_add.
    bool const online = checkNetwork();
    if (runningTransfers < maxConcurrent) startNextRequest(online);
    if (multi) runningTransfers = performTransfers(runningTransfers);

    // Stop flag and lists are tested under the mutex that queue_add and shutdown hold to change
    // them, so no notification is lost between test and wait. After an idle wait one more pass
    // runs before a stop is seen.
    util::MutexLock lock(mutex);
    if (stopRequested == 1) {
      stopRequested = 0;
      lastPass = true;
    } else if (running.empty() && pending.empty()) {
      while (stopRequested == 0 && pending.empty()) lock.waitFor(wakeUp, kIdleWait);
    }
  }

  // Held until the state is ShutDown: an entry added before this is still abandoned below, and a
  // later one is refused by queue_add.
  util::MutexLock lock(mutex);
  LOG_INFO << "NetQueue: Worker thread shutting down.";
  // Must precede multi.reset(), because removeTransfer needs the multi handle to detach the easy
  // handles.
  abandonAll();
  multi.reset();
  state = QueueState::ShutDown;
}

void NetQueuePrivate::startNextRequest(bool online) {
  Entry deferred;
  {
    util::MutexLock lock(mutex);
    if (pending.empty()) return;
    // The back holds the oldest entry, so requests start in the order they were queued.
    Entry entry = std::move(pending.back());
    pending.pop_back();
    if (online) {
      // A null return means that the request has already been completed as Failed, so there is
      // nothing to track.
      if (Entry started = startTransfer(std::move(entry))) running.push_back(std::move(started));
    } else {
      deferred = answerOffline(std::move(entry));
    }
  }
  if (deferred) {
    util::MutexLock lock(mutex);
    pending.push_front(std::move(deferred));
  }
}

int NetQueuePrivate::performTransfers(int runningTransfers) {
  CURLMcode code = CURLM_OK;
  do {
    // Overwrites the count passed in, so a transfer started in this pass is included and one that
    // just finished is not.
    code = CurlWrap::multi_perform(multi.get(), &runningTransfers);
  } while (code == CURLM_CALL_MULTI_PERFORM);
  // With a free slot and a request waiting for it the pass stays short, so that the next
  // pass starts it (one new transfer per pass) instead of waiting for socket activity. With
  // nothing running there is nothing to wait for (a poll would sit out its whole timeout).
  bool shortPass = runningTransfers == 0;
  // With 2 running and 1 pending the poll timeout is 0; with 6 running it is 1000 ms even if
  // requests wait, as none could start.
  if (!shortPass && runningTransfers < maxConcurrent) {
    util::MutexLock lock(mutex);
    shortPass = !pending.empty();
  }
  int descriptors = 0;
  CurlWrap::multi_poll(multi.get(), nullptr, 0, shortPass ? 0 : kSocketWaitMs, &descriptors);
  int messagesLeft = 0;
  while (CURLMsg* message = CurlWrap::multi_info_read(multi.get(), &messagesLeft)) handle_curl_msg(message);
  return runningTransfers;
}

void NetQueuePrivate::abandonAll() {
  if (!running.empty()) {
    LOG_INFO << "NetQueue: Aborting (" << running.size() << ") in progress requests";
    // Leaves null entries in the list, which running.clear() then drops.
    for (auto& entry : running) abandon(std::move(entry));
  }
  if (!pending.empty()) {
    LOG_INFO << "NetQueue: Aborting (" << pending.size() << ") queued requests";
    while (!pending.empty()) {
      Entry entry = std::move(pending.back());
      pending.pop_back();
      abandon(std::move(entry));
    }
  }
  running.clear();
  pending.clear();
}

NetQueuePrivate::Entry NetQueuePrivate::startTransfer(Entry entry) {
  NetRequest& request = *entry->request;
  LOG_INFO << "NetQueue: Starting net action " << request.getDescription();
  // Set anew for each attempt, so elapsedMs covers the last one and not the sum of all.
  if (request.trackTime) request.startTime = std::chrono::steady_clock::now();
  entry->uploadPos = 0;
  entry->errorBuffer[0] = '\0';
  // Clears what an earlier attempt may have left; for a new entry it does nothing.
  removeTransfer(*entry);
  // A queue made before the library was initialised has no multi handle yet.
  if (!multi) multi = CurlWrap::multi_init();
  // Adding to the multi handle comes last, so on failure the easy handle was never attached and
  // can be freed below without being removed.
  if (multi && curl_init(*entry, userAgent) && CurlWrap::multi_add_handle(multi.get(), entry->easy.get()) == CURLM_OK)
    return entry;

  LOG_ERROR << "NetQueue: Could not set up a transfer for " << request.getDescription();
  entry->easy.reset();
  entry->headerList.reset();
  request.result = NetResult::Failed;
  request.error = "Could not set up the transfer";
  if (request.trackTime) request.elapsedMs = millisecondsSince(request.startTime);
  // The answer is ignored: a failed set-up is final even if the handler asks for a retry.
  if (request.handler) (void)request.handler->finish(&request);
  complete(std::move(entry));
  return nullptr;
}

NetQueuePrivate::Entry NetQueuePrivate::answerOffline(Entry entry) {
  NetRequest& request = *entry->request;
  LOG_INFO << "NetQueue: No connection available for " << request.getDescription();
  request.result = NetResult::NoNetwork;
  request.error = "No network connection available";
  // Without a handler this value only means "no retry"; the result stays NoNetwork. A RetryHandler
  // with maxRetries 2 is asked three times, in separate passes, before the request is completed.
  std::int32_t const answer = request.handler ? request.handler->finish(&request) : kFinishSucceeded;
  if (answer == kFinishRetry) {
    resetForRetry(request);
    return entry;
  }
  complete(std::move(entry));
  return nullptr;
}

NetRequestInternal* NetQueuePrivate::entryOfMessage(CURLMsg* message) {
  if (message->msg != CURLMSG_DONE) {
    CRUMB(Error, Network) << "NetQueue: Unrecognized CURL message: " << static_cast<int>(message->msg);
    REPORT_ONLY(Error) << "Unrecognized CURL message";
    return nullptr;
  }
  CURL* const easy = message->easy_handle;
  if (easy == nullptr) {
    CRUMB(Error, Network) << "NetQueue: CURL message handler called with no handle: "
                          << static_cast<int>(message->data.result);
    REPORT_ONLY(Error) << "CURL message handler called with no handle";
    return nullptr;
  }
  void* privateData = nullptr;
  // Gives the entry's address as stored with the easy handle. It stays valid while the owning
  // pointer moves between lists, since the entry itself does not move. If the call fails,
  // privateData stays null.
  CurlWrap::easy_getinfo_pointer(easy, CURLINFO_PRIVATE, &privateData);
  auto* const entry = static_cast<NetRequestInternal*>(privateData);
  if (entry == nullptr) {
    LOG_ERROR << "NetQueue: Finished transfer without a request";
    CurlWrap::multi_remove_handle(multi.get(), easy);
  }
  return entry;
}

NetQueuePrivate::Entry NetQueuePrivate::takeRunning(NetRequestInternal const* entry) {
  util::MutexLock lock(mutex);
  for (auto it = running.begin(); it != running.end(); ++it) {
    // Compares addresses only, so the entry is not read before it is known to be in the list.
    if (it->get() == entry) {
      Entry owned = std::move(*it);
      running.erase(it);
      return owned;
    }
  }
  return nullptr;
}

void NetQueuePrivate::handle_curl_msg(CURLMsg* message) {
  NetRequestInternal* const entry = entryOfMessage(message);
  if (entry == nullptr) return;
  NetRequest& request = *entry->request;
  std::string const& description = request.getDescription();
  // Must come before removeTransfer: the message and the address text belong to libcurl and do not
  // outlive the easy handle.
  NetResult const result = recordOutcome(request, message->easy_handle, message->data.result, entry->errorBuffer);

  // From here `owned` keeps the entry alive, and with it `request` and `description`, which are
  // references into it.
  Entry owned = takeRunning(entry);
  if (!owned) {
    LOG_ERROR << "NetQueue: Finished transfer is not running: " << description;
    return;
  }

  if (request.handler) {
    std::int32_t const answer = request.handler->finish(&request);
    // The transfer went through, but the handler refused what came (a wrong SHA-1, say).
    if (answer != kFinishSucceeded && result == NetResult::Success) {
      LOG_INFO << "NetQueue: Request failed with HTTP status " << request.httpStatus << ": " << description;
    }
    // A final answer replaces the transfer's result: a 404 the handler accepts ends as Success, a
    // timeout it answers with kFinishFailed ends as Failed. The error text and failure kind stay
    // as recorded. An answer outside the three leaves the result alone.
    switch (answer) {
      case kFinishSucceeded:
        CRUMB(Info, Network) << "NetQueue: Action finalized: " << description;
        request.result = NetResult::Success;
        break;
      case kFinishFailed:
        CRUMB(Info, Network) << "NetQueue: Action failed in finalization: " << description;
        request.result = NetResult::Failed;
        break;
      case kFinishRetry: {
        // Taken only now, as the handler's finish ran without the mutex.
        util::MutexLock lock(mutex);
        CRUMB(Info, Network) << "NetQueue: Action should retry: " << description;
        resetForRetry(request);
        removeTransfer(*owned);
        owned->uploadPos = 0;
        // Goes behind the requests already waiting. Returning here skips complete(), so the
        // caller's future stays unready until a later attempt is final.
        pending.push_front(std::move(owned));
        return;
      }
      default:
        break;
    }
  }
  removeTransfer(*owned);
  complete(std::move(owned));
}

void NetQueuePrivate::abandon(Entry entry) {
  // Detaches a running transfer, so libcurl can make no more callbacks for it; a pending entry has
  // nothing to detach.
  removeTransfer(*entry);
  NetRequest& request = *entry->request;
  if (request.trackTime) request.elapsedMs = millisecondsSince(request.startTime);
  request.result = NetResult::Aborted;
  // Whatever the handler answers, the request stays Aborted and is not queued again.
  if (request.handler) (void)request.handler->finish(&request);
  complete(std::move(entry));
}

void NetQueuePrivate::removeTransfer(NetRequestInternal& entry) {
  // libcurl wants an easy handle taken out of its multi handle before it is freed. Empty handles
  // are skipped, so repeated calls do no harm.
  if (entry.easy && multi) CurlWrap::multi_remove_handle(multi.get(), entry.easy.get());
  entry.easy.reset();
  // Freed after the easy handle, because libcurl does not copy a header list but keeps using the
  // caller's.
  entry.headerList.reset();
}

}  // namespace orvane::net
