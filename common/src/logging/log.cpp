#include "logging/log.h"

#include <fstream>
#include <list>
#include <utility>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace logging {

std::atomic<bool> isAlive{true};

namespace {

// True while no file, shared handle or custom handler has been installed.
std::atomic<bool> isDefault{true};

// Lines received while buffering, oldest first; touched only under a LogSystem's mutex.
std::list<std::string>& logBuffer() {
  static std::list<std::string> buffer;
  return buffer;
}

LogHandler bufferingHandler() {
  return [](std::string_view line) { logBuffer().emplace_back(line); };
}

// The file handler of the last open of a file.
LogHandler& defaultLogHandler() {
  static LogHandler handler;
  return handler;
}

// The open batches of lines (LineBatch), and the stream of the last open of a file, which the
// end of the last batch flushes.
std::atomic<int> openBatches{0};
std::shared_ptr<std::ofstream>& fileStream() {
  static std::shared_ptr<std::ofstream> stream;
  return stream;
}

// Created on first use, so that logging from other static initialisers works too.
LogHandle& logSystem() {
  static LogHandle handle;
  return handle;
}

}  // namespace

LogSystem::LogSystem() : handler(bufferingHandler()) {
  // The buffer then outlives every LogSystem at exit.
  logBuffer();
}

void LogSystem::setHandler(LogHandler newHandler) {
  util::MutexLock lock(mutex);
  handler = std::move(newHandler);
  // Taken out first: the new handler may itself be the buffering one.
  std::list<std::string> lines = std::exchange(logBuffer(), {});
  for (std::string const& line : lines) handler(line);
}

void LogSystem::output(std::string_view line) {
  if (!isAlive.load(std::memory_order_relaxed)) return;
  util::MutexLock lock(mutex);
  handler(line);
}

LogHandle::LogHandle() : system(std::make_shared<LogSystem>()) {}

LogHandle& LogHandle::operator=(LogHandle const& other) {
  system = other.system;
  return *this;
}

LogHandle::~LogHandle() { isAlive = false; }

static_assert(sizeof(LogHandle) == sizeof(std::shared_ptr<LogSystem>), "LogHandle must be one shared pointer");

void open(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file, bool append) {
  std::error_code ignored;
  fs.recursive_mkdir(file.parent_path(), ignored);

  std::string const name = file.toUnixyPath();
  // Truncation is a step of its own and the file is always written at its end: a process still
  // ending when its relaunched instance truncated the file then adds whole lines after the new
  // run's lines instead of overwriting them at a stale offset.
  if (!append) std::ofstream(name, std::ios::out | std::ios::trunc);
  auto stream = std::make_shared<std::ofstream>(name, std::ios::app);
  LogHandler fileHandler = [stream](std::string_view line) {
    *stream << line << '\n';
    if (openBatches.load(std::memory_order_relaxed) == 0) stream->flush();
  };
  {
    util::MutexLock lock(logSystem()->mutex);
    fileStream() = stream;
  }
  defaultLogHandler() = fileHandler;
  logSystem()->setHandler(std::move(fileHandler));
  isDefault = false;
}

void open(LogHandle& handle) {
  logSystem() = handle;
  isDefault = false;
}

LogHandle* share() { return &logSystem(); }

bool isOpen() { return !isDefault; }

void setLogHandler(LogHandler handler) {
  logSystem()->setHandler(std::move(handler));
  isDefault = false;
}

void resetLogHandler() {
  LogHandler const& fileHandler = defaultLogHandler();
  logSystem()->setHandler(fileHandler ? fileHandler : bufferingHandler());
}

LineBatch::LineBatch() { ++openBatches; }

LineBatch::~LineBatch() {
  // Under the mutex the file handler writes under, so the flush sees every line before it.
  util::MutexLock lock(logSystem()->mutex);
  if (--openBatches == 0 && fileStream()) fileStream()->flush();
}

}  // namespace logging
