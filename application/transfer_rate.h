// What a progress window shows below its bar while an update downloads: the bytes done of the
// total, the speed over the last few seconds, and the time left at that speed, e.g.
// "12.3 MB of 40.0 MB, 2.1 MB/s, about 14 s left".
//
// Not thread-safe: one owner feeds it samples and reads its text.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // The downloads' progress at `now`. A count that goes back (a download started again)
  // forgets the speed measured so far.
  void sample(std::uint64_t done, std::uint64_t total, Clock::time_point now);
  // Bytes per second over the samples of the last few seconds; nothing until they span half a
  // second.
  [[nodiscard]] std::optional<double> bytesPerSecond() const;
  // The line to show; empty before the first sample or when nothing is to be downloaded.
  [[nodiscard]] std::string text() const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t done;
  };
  std::deque<Sample> recent;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// "0 B", "512 B", "1.5 kB", "12.3 MB", "1.0 GB" (powers of 1000, as desktops show sizes).
[[nodiscard]] std::string formatBytes(std::uint64_t bytes);
// "about 14 s left", "about 3 min left", "about 2 h 5 min left".
[[nodiscard]] std::string formatTimeLeft(double seconds);
