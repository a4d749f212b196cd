#include "application/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kMinimumStatus = 12;
constexpr std::string_view kSpinnerFrames[] = {"[<=>                 ]", "[      <=>           ]",
                                               "[            <=>     ]", "[                 <=>]"};

std::size_t widthOf(std::string_view text) {
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters;
}

struct Unit {
  double size;
  char const* name;
};

Unit unitFor(double bytes) {
  if (bytes >= 1024.0 * 1024 * 1024) return {1024.0 * 1024 * 1024, "GiB"};
  if (bytes >= 1024.0 * 1024) return {1024.0 * 1024, "MiB"};
  if (bytes >= 1024.0) return {1024.0, "KiB"};
  return {1.0, "B"};
}

// One decimal below 10 (except for plain bytes), none above.
std::string number(double value, bool decimals) {
  char text[32];
  if (decimals && value < 9.95)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// The bar and percentage (or spinner) with `figures`, for a bar of `barWidth` cells.
std::string core(ProgressLineParts const& parts, std::size_t barWidth, std::string const& figures) {
  std::string text;
  if (parts.indeterminate) {
    text = kSpinnerFrames[parts.spinnerFrame % std::size(kSpinnerFrames)];
  } else {
    double const clamped = std::clamp(parts.percent, 0.0, 100.0);
    auto const filled = static_cast<std::size_t>(std::lround(clamped * static_cast<double>(barWidth) / 100.0));
    text.reserve(barWidth + 8);
    text.push_back('[');
    text.append(filled, '#');
    text.append(barWidth - filled, '.');
    text.append("] ");
    text.append(std::to_string(static_cast<int>(clamped)));
    text.push_back('%');
  }
  if (!figures.empty()) {
    text.push_back(' ');
    text.append(figures);
  }
  return text;
}

}  // namespace

std::string_view headOfWidth(std::string_view text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool const startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (startsCharacter && characters++ == columns) return text.substr(0, i);
  }
  return text;
}

std::string byteFigures(std::int64_t done, std::int64_t total) {
  Unit const unit = unitFor(static_cast<double>(std::max(done, total)));
  bool const decimals = unit.size > 1.0;
  return number(static_cast<double>(done) / unit.size, decimals) + "/" +
         number(static_cast<double>(total) / unit.size, decimals) + " " + unit.name;
}

std::string speedFigure(double bytesPerSecond) {
  Unit const unit = unitFor(bytesPerSecond);
  return number(bytesPerSecond / unit.size, unit.size > 1.0) + " " + unit.name + "/s";
}

std::string durationFigure(double seconds) {
  auto const total = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::string progressLine(ProgressLineParts const& parts, std::size_t columns) {
  std::size_t const width = columns > 1 ? columns - 1 : 0;

  // The figures, richest first.
  std::vector<std::string> figures;
  if (parts.transfer && parts.transfer->total > 0) {
    TransferFigures const& transfer = *parts.transfer;
    std::string const bytes = byteFigures(transfer.done, transfer.total);
    if (transfer.bytesPerSecond > 0) {
      std::string const speed = bytes + " " + speedFigure(transfer.bytesPerSecond);
      std::string const left =
          durationFigure(static_cast<double>(transfer.total - transfer.done) / transfer.bytesPerSecond);
      figures.push_back(speed + " " + left + " left");
      figures.push_back(speed + " " + left);
      figures.push_back(speed);
    }
    figures.push_back(bytes);
  }
  figures.emplace_back();

  std::size_t const statusWidth = widthOf(parts.status);
  std::size_t const statusAtLeast = std::min(statusWidth, kMinimumStatus);
  std::string chosen;
  bool withStatus = false;
  for (std::string const& figure : figures) {
    // With at least the head of the status, then without it, before fewer figures.
    for (bool const status : {true, false}) {
      if (status && statusWidth == 0) continue;
      for (std::size_t const bar : {std::size_t{20}, std::size_t{10}, std::size_t{6}}) {
        std::string const candidate = core(parts, bar, figure);
        if (widthOf(candidate) + (status ? statusAtLeast + 1 : 0) > width) continue;
        chosen = candidate;
        withStatus = status;
        break;
      }
      if (!chosen.empty()) break;
    }
    if (!chosen.empty()) break;
  }
  if (chosen.empty()) chosen = core(parts, 6, "");

  std::string line;
  if (withStatus) {
    std::size_t const room = width - widthOf(chosen) - 1;
    line = std::string(headOfWidth(parts.status, room)) + " ";
  }
  line += chosen;
  if (!parts.detail.empty() && widthOf(line) + 1 + widthOf(parts.detail) <= width) line += " " + parts.detail;
  return std::string(headOfWidth(line, width));
}
