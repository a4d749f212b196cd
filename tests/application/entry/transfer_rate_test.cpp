/*
 * Checks the texts for byte counts and time left, then the speed worked out from samples. The test
 * supplies the time of each sample itself, so nothing sleeps and the results do not depend on the
 * machine.
 */
#include "application/transfer_rate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = TransferRate::Clock;

// The unit is chosen after rounding: 999,949 bytes are 999.9 kB, but 999,960 would read 1000.0 kB
// and so become 1.0 MB.
TEST(FormatBytes, UsesPowersOfAThousandWithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    char const* text;
  } const cases[] = {
      {0, "0 B"},          {999, "999 B"},          {1000, "1.0 kB"},          {1500, "1.5 kB"}, {999'949, "999.9 kB"},
      {999'960, "1.0 MB"}, {12'345'678, "12.3 MB"}, {1'000'000'000, "1.0 GB"},
  };
  for (Case const& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

// 61 s rounds up to 2 min, and 7500 s is 2 h plus 300 s, or 5 min.
TEST(FormatTimeLeft, RoundsUpToSecondsMinutesAndHours) {
  struct Case {
    double seconds;
    char const* text;
  } const cases[] = {
      {0.2, "about 1 s left"},    {14.1, "about 15 s left"},        {59.0, "about 59 s left"},
      {61.0, "about 2 min left"}, {3600.0, "about 1 h 0 min left"}, {7500.0, "about 2 h 5 min left"},
  };
  for (Case const& c : cases) EXPECT_EQ(formatTimeLeft(c.seconds), c.text) << c.seconds;
}

TEST(TransferRate, MeasuresTheSpeedOverTheLastSecondsAndTheTimeLeftAtIt) {
  TransferRate rate;
  Clock::time_point const start{};
  EXPECT_EQ(rate.text(), "");
  rate.sample(0, 10'000'000, start);
  EXPECT_EQ(rate.text(), "0 B of 10.0 MB") << "no speed from one sample";
  rate.sample(100'000, 10'000'000, start + 100ms);
  EXPECT_FALSE(rate.bytesPerSecond()) << "too short a span";
  // 1 MB/s for five seconds, then 2 MB/s for six: the speed follows within its five-second window.
  for (int second = 1; second <= 10; ++second)
    rate.sample(second * 1'000'000ull / 2, 10'000'000, start + second * 500ms);
  ASSERT_TRUE(rate.bytesPerSecond());
  EXPECT_NEAR(*rate.bytesPerSecond(), 1'000'000.0, 1.0);
  EXPECT_EQ(rate.text(), "5.0 MB of 10.0 MB, 1.0 MB/s, about 5 s left");
  for (int step = 1; step <= 30; ++step)
    rate.sample(5'000'000 + step * 400'000ull, 20'000'000, start + 5s + step * 200ms);
  // 400,000 bytes every 200 ms are 2 MB/s, and after six seconds the slower samples have left the
  // window. The remaining 3 MB take 1.5 s, shown as 2.
  EXPECT_NEAR(*rate.bytesPerSecond(), 2'000'000.0, 1.0);
  EXPECT_EQ(rate.text(), "17.0 MB of 20.0 MB, 2.0 MB/s, about 2 s left");
}

TEST(TransferRate, ADownloadStartedAgainForgetsTheSpeed) {
  TransferRate rate;
  Clock::time_point const start{};
  rate.sample(0, 1'000'000, start);
  rate.sample(500'000, 1'000'000, start + 1s);
  ASSERT_TRUE(rate.bytesPerSecond());
  // The count falls from 500,000 to 100,000, so the earlier samples are dropped, and a single one
  // gives no speed.
  rate.sample(100'000, 1'000'000, start + 2s);
  EXPECT_FALSE(rate.bytesPerSecond()) << "a count that went back is no negative speed";
  EXPECT_EQ(rate.text(), "100.0 kB of 1.0 MB");
}

}  // namespace
