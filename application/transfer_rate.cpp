/*
 * Turns a series of byte counts into a progress text with speed and time left. Samples feed a
 * short sliding window, the speed is the slope between its oldest and newest entry, and the text
 * leaves out whatever cannot be worked out yet. The caller supplies the time of each sample, which
 * must not run backwards.
 */
#include "application/transfer_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr auto kWindow = std::chrono::seconds(5);
constexpr auto kShortestSpan = std::chrono::milliseconds(500);

}  // namespace

void TransferRate::sample(std::uint64_t done_, std::uint64_t total_, Clock::time_point now) {
  // A smaller count means the transfer started again. Dropping the old samples also keeps the
  // unsigned subtraction in bytesPerSecond from wrapping around.
  if (done_ < done) recent.clear();
  done = done_;
  total = total_;
  recent.push_back({now, done_});
  // Keeps one sample at or before the window's start, so the span covers the whole window.
  while (recent.size() > 2 && now - recent[1].at >= kWindow) recent.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const {
  if (recent.size() < 2) return std::nullopt;
  auto const span = recent.back().at - recent.front().at;
  if (span < kShortestSpan) return std::nullopt;
  double const seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(recent.back().done - recent.front().done) / seconds;
}

std::string TransferRate::text() const {
  if (recent.empty() || total == 0) return {};
  std::string line = formatBytes(done) + " of " + formatBytes(total);
  auto const speed = bytesPerSecond();
  if (!speed) return line;
  line += ", " + formatBytes(static_cast<std::uint64_t>(*speed)) + "/s";
  // A stalled transfer shows "0 B/s" and no time left, since the division needs a real speed; done
  // < total keeps the unsigned difference from wrapping.
  if (*speed >= 1.0 && done < total) line += ", " + formatTimeLeft(static_cast<double>(total - done) / *speed);
  return line;
}

std::string formatBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr char const* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Rounded the way it is printed, so 999.96 kB shows as 1.0 MB.
  while (std::round(value * 10.0) >= 10000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// Rounds up at each step: 59.2 seconds become 60 and show as 1 min, 61 show as 2 min, and 3541
// give 60 minutes, shown as 1 h 0 min.
std::string formatTimeLeft(double seconds) {
  auto const whole = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 1.0)));
  if (whole < 60) return "about " + std::to_string(whole) + " s left";
  std::uint64_t const minutes = (whole + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}
