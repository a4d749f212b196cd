/*
 * Shows the progress of a step either as plain lines or as a bar redrawn in place; makeProgress
 * chooses between the two. A step goes through begin, then advance and itemDone as work proceeds,
 * then end. The bar guards its counters and its drawing with one mutex, so worker threads can
 * report at the same time, while the line form writes only at begin and end.
 */
#include "tools/publish/progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace publish {
namespace {

class LineProgress : public Progress {
 public:
  explicit LineProgress(std::ostream& out) : out(out) {}

  void begin(std::string const& name, std::size_t items, std::uint64_t bytes) override {
    step = name;
    out << step << " " << items << (items == 1 ? " file" : " files") << " (" << readableSize(bytes) << ")\n"
        << std::flush;
  }
  void advance(std::uint64_t) override {}
  void itemDone() override {}
  void end() override { out << step << " done\n" << std::flush; }

 private:
  std::ostream& out;
  std::string step;
};

class TerminalProgress : public Progress {
 public:
  static constexpr int kWidth = 30;

  explicit TerminalProgress(std::ostream& out) : out(out) {}

  void begin(std::string const& name, std::size_t items, std::uint64_t bytes) override {
    std::lock_guard<std::mutex> guard(mutex);
    step = name;
    totalItems = items;
    totalBytes = bytes;
    doneItems = 0;
    doneBytes = 0;
    shownPermille = -1;
    drawLocked();
  }

  void advance(std::uint64_t bytes) override {
    std::lock_guard<std::mutex> guard(mutex);
    doneBytes += bytes;
    // Redrawing on every chunk would cost more than the work on a slow terminal.
    if (permille() != shownPermille) drawLocked();
  }

  // This redraws even if the permille is unchanged, because the file count on the line has moved.
  void itemDone() override {
    std::lock_guard<std::mutex> guard(mutex);
    ++doneItems;
    drawLocked();
  }

  void end() override {
    std::lock_guard<std::mutex> guard(mutex);
    // The counters are set to their totals, so the bar closes full even if fewer bytes were
    // reported.
    doneBytes = totalBytes;
    doneItems = totalItems;
    drawLocked();
    out << "\n" << std::flush;
  }

 private:
  // Progress is measured in bytes, or in items when there are no bytes; a step with neither counts
  // as complete. Capping at the total keeps the byte result within 0 to 1000.
  int permille() const {
    if (totalBytes == 0) return totalItems == 0 ? 1000 : static_cast<int>(doneItems * 1000 / totalItems);
    return static_cast<int>(std::min<std::uint64_t>(doneBytes, totalBytes) * 1000 / totalBytes);
  }

  // The caller must hold the mutex, which cannot be locked twice by one thread. At 250 permille,
  // 250 * 30 / 1000 gives 7 marks and 23 dots, and the text reads 25%.
  void drawLocked() {
    shownPermille = permille();
    int const filled = shownPermille * kWidth / 1000;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", shownPermille / 10);
    // "\r" returns to the line start and "\033[K" clears what a longer earlier line left.
    out << "\r\033[K" << step << " [" << std::string(static_cast<std::size_t>(filled), '#')
        << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << percent << "  " << doneItems << "/"
        << totalItems << " files  " << readableSize(std::min(doneBytes, totalBytes)) << " of "
        << readableSize(totalBytes) << std::flush;
  }

  std::ostream& out;
  std::mutex mutex;
  std::string step;
  std::size_t totalItems = 0;
  std::size_t doneItems = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t doneBytes = 0;
  int shownPermille = -1;
};

}  // namespace

std::unique_ptr<Progress> makeProgress(std::ostream& out, bool terminal) {
  if (terminal) return std::make_unique<TerminalProgress>(out);
  return std::make_unique<LineProgress>(out);
}

std::string readableSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char const* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The bound on `unit` keeps larger sizes in TiB. For example, 1536 bytes give "1.5 KiB" and
  // 1048576 bytes give "1.0 MiB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace publish
