// The updater's progress line on a terminal, fitted to its width: the status text, a bar (or a
// spinner while the progress is unknown) with the percentage, while downloading the bytes, the
// speed and the time left, and the detail text. What does not fit goes first: the detail (it
// is shown whole or not at all), then the length of the status, the width of the bar, the
// status, the word "left", the time left, the speed and the bytes.
//
// Plain functions on values; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TransferFigures {
  std::int64_t done = 0;
  std::int64_t total = 0;       // 0 while unknown
  double bytesPerSecond = 0.0;  // 0 while unknown
};

struct ProgressLineParts {
  std::string status;
  std::string detail;
  double percent = 0.0;
  bool indeterminate = false;
  unsigned spinnerFrame = 0;
  std::optional<TransferFigures> transfer;
};

// The line for a terminal of `columns` columns: at most columns - 1 characters (the last
// column would wrap on some terminals), cut between UTF-8 sequences.
[[nodiscard]] std::string progressLine(ProgressLineParts const& parts, std::size_t columns);

// The longest head of `text` with at most `columns` characters, cut between UTF-8 sequences.
[[nodiscard]] std::string_view headOfWidth(std::string_view text, std::size_t columns);

// "3.4/12 MiB", "512/900 B": both counts in the unit of the total.
[[nodiscard]] std::string byteFigures(std::int64_t done, std::int64_t total);
// "5.1 MiB/s", "820 KiB/s".
[[nodiscard]] std::string speedFigure(double bytesPerSecond);
// "0:06", "12:34", "1:02:03".
[[nodiscard]] std::string durationFigure(double seconds);
