#include "report_client/backoff.h"

#include <algorithm>

#include "sentry/report_text.h"

namespace sentry::details {

bool Backoff::shouldBackoff() const { return backoffUntil.load() >= millisSinceEpoch(); }

void Backoff::setBackOff(std::int64_t seconds) { backoffUntil.store(millisSinceEpoch() + seconds * 1000); }

void Backoff::reset() { backoffUntil.store(0); }

std::int64_t Backoff::getRemainingBackoffInMillis() const {
  return std::max<std::int64_t>(0, backoffUntil.load() - millisSinceEpoch());
}

}  // namespace sentry::details
