/*
 * Turns a request's result into a finish answer, with a bounded number of retries, and collects
 * body pieces in a string that a retry empties first.
 */
#include "net/net_handler.h"

#include <algorithm>

#include "net/net_request.h"

namespace orvane::net {

NetHandler::~NetHandler() = default;

std::int32_t NetHandler::finish(NetRequest* request) {
  return request->result == NetResult::Success ? kFinishSucceeded : kFinishFailed;
}

std::int32_t NetHandler::write(NetRequest*, char const*, std::size_t) { return kWriteAccepted; }

void NetHandler::progress(NetRequest*, long long, long long) {}

RetryHandler::RetryHandler(std::int32_t maxRetries_) : maxRetries(maxRetries_) {}

std::int32_t RetryHandler::finish(NetRequest* request) {
  if (request->result != NetResult::Success && retries < maxRetries) {
    ++retries;
    reset();
    return kFinishRetry;
  }
  return NetHandler::finish(request);
}

SaveToString::SaveToString(std::string* target_, std::int32_t maxRetries_, std::size_t maxBytes_)
    : RetryHandler(maxRetries_), target(target_), maxBytes(maxBytes_) {}

std::int32_t SaveToString::write(NetRequest*, char const* data, std::size_t length) {
  // Computes the room left without unsigned wrap-around: with maxBytes 10 and 8 bytes held, 2 more
  // fit and 3 stop the transfer, and a target already over the limit has room 0.
  if (length > maxBytes - std::min(maxBytes, target->size())) return kWriteStop;
  target->append(data, length);
  return kWriteAccepted;
}

void SaveToString::reset() { target->clear(); }

}  // namespace orvane::net
