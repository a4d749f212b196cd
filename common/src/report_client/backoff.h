// The rate-limit state of the error-report client: the end of the current back-off period.
// Atomic: the network worker sets it while reporting threads read it.
#pragma once

#include <atomic>
#include <cstdint>

namespace sentry::details {

class Backoff {
 public:
  // True while the end of the back-off period has not passed.
  [[nodiscard]] bool shouldBackoff() const;
  // Backs off from now for `seconds`.
  void setBackOff(std::int64_t seconds);
  void reset();
  // Milliseconds until the back-off ends; 0 when none is active.
  [[nodiscard]] std::int64_t getRemainingBackoffInMillis() const;

 private:
  // Milliseconds since the Unix epoch; 0 = no back-off.
  std::atomic<std::int64_t> backoffUntil{0};
};

}  // namespace sentry::details
