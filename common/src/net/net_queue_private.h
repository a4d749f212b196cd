// The worker side of NetQueue: the pending and running lists, the worker thread that drives
// libcurl's multi interface, and the entry that accompanies each queued request.
//
// Thread safety: `mutex` guards state, stopRequested, pending and running. Only the worker
// thread touches `multi`, the easy handles and the entries of `running` (except that queue_add
// wakes a waiting `multi` under the mutex, which libcurl allows from any thread); it never
// holds the mutex while libcurl performs transfers. `networkAvailable` has its own lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "net/curl_wrap.h"
#include "net/net_request_internal.h"
#include "utils/cached_variable.h"
#include "utils/mutex.h"

namespace orvane::net {

enum class QueueState : std::int32_t { Starting = 0, Running = 1, ShutDown = 2 };

class NetQueuePrivate {
 public:
  // Starts the worker and returns once it runs (or failed to start).
  NetQueuePrivate(std::string userAgent, std::function<bool()> networkCheck);
  virtual ~NetQueuePrivate();

  // True when the network state, cached for 30 seconds, says a network is usable.
  virtual bool checkNetwork();

  void queue_add(std::unique_ptr<NetRequestInternal> entry);
  void shutdown();
  void abortAll() EXCLUDES(mutex);

 private:
  using Entry = std::unique_ptr<NetRequestInternal>;

  void thread_fn();
  // One pass's start: the oldest pending request is started, or, when offline, answered.
  void startNextRequest(bool online) EXCLUDES(mutex);
  // Lets libcurl work, waits for socket activity (not when a start is due) and handles the
  // finished transfers. Returns the transfers still running.
  int performTransfers(int runningTransfers) EXCLUDES(mutex);
  // Start actions; both run under `mutex`. Each returns the entry when it is not finished
  // with it: the started transfer, or the request the no-network answer sends round again.
  Entry startTransfer(Entry entry) REQUIRES(mutex);
  Entry answerOffline(Entry entry) REQUIRES(mutex);
  void handle_curl_msg(CURLMsg* message) EXCLUDES(mutex);
  // The entry a finished transfer's message names; null (logged) for any other message.
  NetRequestInternal* entryOfMessage(CURLMsg* message);
  // Takes `entry` out of the running list; null when it is not there.
  Entry takeRunning(NetRequestInternal const* entry) EXCLUDES(mutex);
  // At shutdown: every running and pending request ends as aborted.
  void abandonAll() REQUIRES(mutex);
  void abandon(Entry entry);
  void removeTransfer(NetRequestInternal& entry);

  util::Mutex mutex;
  std::thread worker GUARDED_BY(joinMutex);
  CurlWrap::MultiHandle multi;
  QueueState state GUARDED_BY(mutex) = QueueState::Starting;
  std::int32_t stopRequested GUARDED_BY(mutex) = 0;
  std::deque<Entry> pending GUARDED_BY(mutex);  // new requests enter at the front, the worker takes from the back
  std::list<Entry> running GUARDED_BY(mutex);   // transfers in `multi`
  std::condition_variable wakeUp;
  std::int32_t maxConcurrent = 6;
  std::string userAgent;
  util::CachedVariable<bool> networkAvailable;
  std::function<bool()> networkCheck;              // loader of networkAvailable
  bool workerSignalled GUARDED_BY(mutex) = false;  // the worker is up
  util::Mutex joinMutex;                           // one shutdown joins the worker
};

}  // namespace orvane::net
