// Consumes the report service's answer to one posted event: collects the body, applies the
// service's rate limits to the client's back-off and logs failures. Runs on the network
// worker thread of the client's queue; the back-off it refers to is atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/net_handler.h"
#include "report_client/backoff.h"

namespace sentry {

class SentryHandler : public orvane::net::NetHandler {
 public:
  explicit SentryHandler(details::Backoff& backoff);

  // Collects the body; asks the queue to abort while a back-off is active. Always accepts.
  std::int32_t write(orvane::net::NetRequest* request, char const* data, std::size_t length) override;
  // 0 when the event was stored and the answer reads as a stored-event body, 1 otherwise
  // (never 2: reports are not retried).
  std::int32_t finish(orvane::net::NetRequest* request) override;

 private:
  details::Backoff& backoff;
  std::string responseBody;
};

}  // namespace sentry
