// Consumers of a request's response. The queue calls a handler's operations on its worker
// thread only, one request at a time per handler; a handler shared between requests in flight
// at once must guard its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::net {

class NetRequest;

// The answers of NetHandler::finish. Plain std::int32_t values, as handlers return them.
inline constexpr std::int32_t kFinishSucceeded = 0;  // final and successful
inline constexpr std::int32_t kFinishFailed = 1;     // final and failed
inline constexpr std::int32_t kFinishRetry = 2;      // run the request again
// The answers of NetHandler::write: any other than kWriteAccepted stops the transfer.
inline constexpr std::int32_t kWriteAccepted = 0;
inline constexpr std::int32_t kWriteStop = 1;

// Accepts and discards the body; the outcome decides success.
class NetHandler {
 public:
  virtual ~NetHandler();
  // kFinishSucceeded, kFinishFailed or kFinishRetry. This one answers kFinishSucceeded when the
  // request's result is Success and kFinishFailed otherwise.
  virtual std::int32_t finish(NetRequest* request);
  // Receives the next piece of the body; kWriteAccepted accepts it, anything else stops the
  // transfer.
  virtual std::int32_t write(NetRequest* request, char const* data, std::size_t length);
  // Bytes moved so far (down plus up) and expected in all (0 while unknown).
  virtual void progress(NetRequest* request, long long current, long long total);
};

// A handler that runs a failed request again, up to maxRetries times.
class RetryHandler : public NetHandler {
 public:
  explicit RetryHandler(std::int32_t maxRetries = 0);
  // While the result is not Success and retries remain: counts the retry, resets and answers
  // kFinishRetry. Otherwise what NetHandler::finish answers.
  std::int32_t finish(NetRequest* request) override;
  // Discards everything collected from the failed attempt.
  virtual void reset() = 0;

  std::int32_t retries = 0;
  std::int32_t maxRetries = 0;
};

// Collects the body into a string the caller owns and keeps alive until the request's future
// is ready.
class SaveToString : public RetryHandler {
 public:
  // A body longer than `maxBytes` (counted as it is written, after any content decoding)
  // stops the transfer, which then fails.
  explicit SaveToString(std::string* target, std::int32_t maxRetries = 0,
                        std::size_t maxBytes = static_cast<std::size_t>(-1));
  // Appends to *target; kWriteStop for what would take it past maxBytes.
  std::int32_t write(NetRequest* request, char const* data, std::size_t length) override;
  // Empties *target.
  void reset() override;

  std::string* target;
  std::size_t maxBytes;
};

}  // namespace orvane::net
