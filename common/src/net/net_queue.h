// The queue that performs NetRequests over HTTP and HTTPS on one worker thread, at most six
// transfers at a time. Callers queue a request and wait on its completion future.
//
// Thread safety: queue_action and shutdown may be called from any thread. Handlers run on the
// worker thread (see net_handler.h); a handler must not queue requests from finish.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvane::net {

class NetRequest;
class NetQueuePrivate;

// Initialises the network library once per process (later calls return true at once) and
// arranges its clean-up at exit. False when the first attempt failed; queues must then not be
// used.
[[nodiscard]] bool initialize();

class NetQueue {
 public:
  // The default user agent "StonewickLauncher/1.0".
  NetQueue();
  explicit NetQueue(std::string const& userAgent);
  // `networkCheck` answers whether a network is usable, in place of the check of the
  // machine's interfaces. For tests; the programs use the constructors above.
  NetQueue(std::string const& userAgent, std::function<bool()> networkCheck);
  // Stops the worker; requests still queued or running end Aborted.
  ~NetQueue();

  NetQueue(NetQueue const&) = delete;
  NetQueue& operator=(NetQueue const&) = delete;

  // Takes the request over until its future is ready. After shutdown it ends Aborted at once.
  void queue_action(std::shared_ptr<NetRequest> request);
  // Stops the worker thread, aborting what it still holds; waits for it to finish.
  void shutdown();
  // Asks every request queued or running now to abort (as abortRequested does): each ends
  // within about a second, without a retry by the update engine's handlers. Does not wait.
  void abortAll();

 private:
  std::unique_ptr<NetQueuePrivate> d;
};

}  // namespace orvane::net
