/*
 * Checks the text of the progress line as a function of its parts and a column count, without a
 * terminal. One filled-in set of parts is rendered at shrinking widths, then with its speed and
 * its transfer figures taken away; the byte, speed and duration texts are checked on their own.
 */
#include "application/progress_line.h"

#include <gtest/gtest.h>

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
std::size_t widthOf(std::string const& text) {
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters;
}

ProgressLineParts downloading() {
  ProgressLineParts parts;
  parts.status = "Updating launcher-core-v2...";
  parts.detail = "Downloading update files...";
  parts.percent = 45.0;
  // 25 MiB remain at 5 MiB/s, hence the 0:05 in the expected lines.
  parts.transfer = TransferFigures{15ll << 20, 40ll << 20, 5.0 * (1 << 20)};
  return parts;
}

TEST(ProgressLine, GivesUpTheLeastUsefulPartsFirstAsTheTerminalNarrows) {
  struct Case {
    std::size_t columns;
    char const* line;
  } const cases[] = {
      {120,
       "Updating launcher-core-v2... [#########...........] 45% 15/40 MiB 5.0 MiB/s 0:05 left "
       "Downloading update files..."},
      {90, "Updating launcher-core-v2... [#########...........] 45% 15/40 MiB 5.0 MiB/s 0:05 left"},
      {70, "Updating lau [#########...........] 45% 15/40 MiB 5.0 MiB/s 0:05 left"},
      {60, "Updating lau [#####.....] 45% 15/40 MiB 5.0 MiB/s 0:05 left"},
      {48, "[#####.....] 45% 15/40 MiB 5.0 MiB/s 0:05 left"},
      {40, "[###...] 45% 15/40 MiB 5.0 MiB/s 0:05"},
      {30, "[#####.....] 45% 15/40 MiB"},
      {20, "[#####.....] 45%"},
  };
  for (Case const& row : cases) {
    std::string const line = progressLine(downloading(), row.columns);
    EXPECT_EQ(line, row.line) << row.columns << " columns";
    // Strictly less, so the last column stays free: the line for 70 columns has 69 characters.
    EXPECT_LT(widthOf(line), row.columns) << row.columns << " columns";
  }
}

TEST(ProgressLine, FiguresReadAsPeopleReadThem) {
  EXPECT_EQ(byteFigures(512, 900), "512/900 B");
  EXPECT_EQ(byteFigures(3 << 20, 12ll << 20), "3.0/12 MiB");
  EXPECT_EQ(byteFigures(1ll << 30, 3ll << 30), "1.0/3.0 GiB");
  EXPECT_EQ(speedFigure(820 * 1024.0), "820 KiB/s");
  EXPECT_EQ(speedFigure(5.15 * (1 << 20)), "5.2 MiB/s");
  // Part seconds round up, so 5.2 gives 0:06; 754 is 12 * 60 + 34.
  EXPECT_EQ(durationFigure(5.2), "0:06");
  EXPECT_EQ(durationFigure(754), "12:34");
  EXPECT_EQ(durationFigure(3723), "1:02:03");
}

TEST(ProgressLine, WithoutSpeedOnlyTheBytesAndWithoutTransferTheBar) {
  ProgressLineParts parts = downloading();
  // A speed of zero takes the time left away too.
  parts.transfer->bytesPerSecond = 0.0;
  EXPECT_EQ(progressLine(parts, 120),
            "Updating launcher-core-v2... [#########...........] 45% 15/40 MiB Downloading update files...");
  parts.transfer.reset();
  EXPECT_EQ(progressLine(parts, 120),
            "Updating launcher-core-v2... [#########...........] 45% Downloading update files...");
}

}  // namespace
