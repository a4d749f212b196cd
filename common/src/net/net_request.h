// One HTTP exchange: what to send, where the response goes (the handler) and, once the
// completion future is ready, how it went.
//
// Thread safety: the caller fills the request, takes the future of `done` and queues it; from
// then until the future is ready the queue's worker thread owns the request and only
// `abortRequested` may be touched from elsewhere (it is atomic). After that the caller owns it
// again and reads the result members.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::net {

class NetHandler;

enum class Method : std::int32_t { Get = 0, Post = 1, Put = 2, Delete = 3 };

enum class NetResult : std::int32_t {
  Pending = 0,
  Success = 1,
  Failed = 2,
  TimedOut = 3,
  NoNetwork = 4,
  CouldNotResolve = 5,
  Aborted = 6,
};

// Why an attempt got no HTTP answer, as far as the player's messages tell causes apart.
enum class NetFailure : std::int32_t {
  None = 0,         // an answer came (its status is httpStatus), or the request did not fail
  Connect = 1,      // the server could not be connected to, or the connection broke
  Certificate = 2,  // the server's certificate was not trusted (or not the pinned one)
  Tls = 3,          // the secure connection could not be set up
  Other = 4,
};

class NetRequest {
 public:
  // Stores the address and derives `host` from it; everything else starts at its default.
  explicit NetRequest(std::string const& url);
  ~NetRequest();

  NetRequest(NetRequest const&) = delete;
  NetRequest& operator=(NetRequest const&) = delete;

  void setHandler(std::shared_ptr<NetHandler> newHandler);
  [[nodiscard]] std::shared_ptr<NetHandler> getHandler() const;
  [[nodiscard]] std::string const& getHost() const;
  // The name log lines give the request: `host` when logHostOnly is set, else `url`.
  [[nodiscard]] std::string const& getDescription() const;
  // Sets the "Content-Type" header, replacing an earlier value.
  void setContentType(std::string const& type);
  // The headers that are sent ("name:value" lines), a blank line, then the body.
  [[nodiscard]] std::string debugGetRequestString() const;

  std::string url;
  // Host name of `url` without user information or port; empty unless the address starts
  // with "http://" or "https://".
  std::string host;
  std::string primaryIp;  // result
  std::string userAgent;  // empty: the queue's default
  std::string body;       // uploaded for Post and Put
  // Entries with an empty name or value are not sent.
  std::map<std::string, std::string> headers;
  Method method = Method::Get;
  // 1 makes the queue abort the running transfer; may be set from any thread.
  std::atomic<std::int32_t> abortRequested{0};
  std::map<std::string, std::string> cookies;  // name -> value, sent to `host`
  std::vector<std::string> pinnedPublicKeys;   // base64 SHA-256 of acceptable keys
  std::shared_ptr<NetHandler> handler;
  std::int64_t timeoutMs = 0;   // whole transfer; 0: none
  std::int64_t resumeFrom = 0;  // download offset; 0 or less: from the start
  bool logHostOnly = false;
  bool trackTime = false;
  std::chrono::steady_clock::time_point startTime{};
  NetResult result = NetResult::Pending;               // result
  std::int32_t httpStatus = -100;                      // result: 0 when no response came
  std::string error;                                   // result: transport error text
  NetFailure failure = NetFailure::None;               // result: kind of transport failure
  std::map<std::string, std::string> responseHeaders;  // result
  std::int64_t elapsedMs = 0;                          // result, with trackTime
  // Fulfilled once, when the queue is finished with the request. Take its future before
  // queueing.
  std::promise<void> done;

  // For tests and tools only: a PEM file of certificate authorities to trust instead of the
  // system's. The bootstrap and the updater never set it.
  std::string caFile;
};

}  // namespace orvane::net
