/*
 * Copies log lines into one process-wide list that tests search and clear, with a mutex held
 * around each access.
 */
#include "log_lines.h"

#include "logging/log.h"

namespace sentry_testing {

LogLines& LogLines::get() {
  // Never deleted, because the installed log handler keeps using this pointer for as long as it is
  // set.
  static LogLines* const instance = [] {
    auto* created = new LogLines;
    logging::setLogHandler([created](std::string_view line) {
      std::lock_guard lock(created->mutex);
      created->lines.emplace_back(line);
    });
    return created;
  }();
  return *instance;
}

std::vector<std::string> LogLines::containing(std::string const& text) {
  std::lock_guard lock(mutex);
  std::vector<std::string> found;
  for (auto const& line : lines)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

void LogLines::clear() {
  std::lock_guard lock(mutex);
  lines.clear();
}

}  // namespace sentry_testing
