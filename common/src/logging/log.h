// The process-wide log. A LogStream collects one message and, when it is destroyed, hands the
// finished line to the process's LogSystem, whose handler keeps it in memory until the log
// file is opened and writes it to the file afterwards.
//
// Thread safety: any thread may log; the LogSystem mutex is held while a line is handed to the
// handler and while a handler is installed, so lines never interleave. open, setLogHandler,
// resetLogHandler and the LogHandle operations are meant for the main thread at start and exit.
//
// Call sites declare their source once per file and use the macros at the bottom:
//     namespace { constexpr std::string_view kLogSource = "common/src/net/net_queue"; }
//     LOG_INFO << "text " << value;
#pragma once

#include <atomic>
#include <functional>
#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "reflection/reflection.h"
#include "utils/mutex.h"

namespace orvane::filesystem {
class path;
class base_filesystem;
}  // namespace orvane::filesystem

namespace logging {

// reflection::toString gives the name printed in the line prefix ("INVALID" for other values).
REFLECT_ENUM(Severity, int, Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4);

// Receives one finished line, without line terminator.
using LogHandler = std::function<void(std::string_view)>;

// The sink. Its layout (the mutex, then the handler) is shared with the launcher core, which
// receives it by address: do not add, remove or reorder members.
struct LogSystem {
  util::Mutex mutex;  // a std::mutex in layout
  LogHandler handler GUARDED_BY(mutex);

  // Starts with the buffering handler.
  LogSystem();

  // Installs `newHandler` and passes it every buffered line, oldest first.
  void setHandler(LogHandler newHandler);
  // Hands `line` to the handler; does nothing once logging is no longer alive.
  void output(std::string_view line);
};

// Shared ownership of one LogSystem: exactly one shared pointer, nothing else, since it too
// crosses the library boundary by address.
class LogHandle {
 public:
  // A new LogSystem with the buffering handler.
  LogHandle();
  // Shares the other handle's LogSystem.
  LogHandle& operator=(LogHandle const& other);
  // Destroying any handle ends logging for the whole process (isAlive becomes false).
  ~LogHandle();

  // Copies would end logging when they die; share by assignment or by address instead.
  LogHandle(LogHandle const&) = delete;

  LogSystem* operator->() const { return system.get(); }
  explicit operator bool() const { return system != nullptr; }

 private:
  std::shared_ptr<LogSystem> system;
};

// False once a LogHandle has been destroyed; nothing is output from then on.
extern std::atomic<bool> isAlive;

// Text of the program's own held in a string (a message put together from literals and
// translations): written as it is, line breaks included, where other strings are escaped.
struct OwnText {
  std::string_view text;
};
inline std::ostream& operator<<(std::ostream& out, OwnText const& own) { return out << own.text; }

// One message. Derives from the standard string stream and adds no virtual operations.
class LogStream : public std::ostringstream {
 public:
  // Discards everything written and emits nothing.
  LogStream();
  // Writes the prefix "[<severity>: <UTC time>: <file name>(<line>)] ".
  LogStream(Severity severity, std::string_view file, unsigned line);
  // The moved-from stream discards and emits nothing.
  LogStream(LogStream&& other) noexcept;
  LogStream& operator=(LogStream&& other) noexcept;
  // Emits the line unless the stream went bad or failed.
  ~LogStream();

  // Encrypts the message text (not the prefix) of this line for the log's recipient key.
  LogStream& hide() &;
  LogStream& hide() && { return hide(); }

  // Lvalue-only, so that on the temporary that log() returns the standard library's rvalue
  // insertion (which forwards here) is the one candidate instead of an ambiguous second.
  // String literals are the program's own text and go in as written.
  template <typename T>
  LogStream& operator<<(T const& value) & {
    static_cast<std::ostream&>(*this) << value;
    return *this;
  }
  // Texts held in strings and pointers come from outside (a manifest, a server, the user):
  // their control characters are escaped, so that they can never break or forge a line.
  LogStream& operator<<(std::string const& text) & { return *this << std::string_view(text); }
  LogStream& operator<<(std::string_view text) &;
  // Only pointers: a string literal (an array) stays the program's own text.
  template <typename T>
  requires std::is_same_v<T, char const*> || std::is_same_v<T, char*> LogStream& operator<<(T const& text) & {
    return *this << std::string_view(text != nullptr ? text : "(null)");
  }
  // Writes the sanitized form of the path, never the raw path, escaped like other text.
  LogStream& operator<<(orvane::filesystem::path const& p) &;
  LogStream& operator<<(orvane::filesystem::path const& p) && { return *this << p; }
  LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) &;
  LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) && { return *this << manipulator; }
  LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) &;
  LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) && { return *this << manipulator; }

 private:
  std::string prefix;
  bool hidden = false;
};

// A stream for one message; for Debug a discarding one, so Debug lines never reach any output.
[[nodiscard]] LogStream log(Severity severity, std::string_view file, unsigned line);

// Creates the parent folder, opens `file` (appending or truncating) and makes it the output,
// writing the lines buffered so far first. Failures are not reported: lines are then lost.
void open(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file, bool append);
// Joins the LogSystem of `handle` (the log of the component that handed it over).
void open(LogHandle& handle);
// The process's handle, to be handed to a component that joins this log.
[[nodiscard]] LogHandle* share();
// True once a file, a shared handle or a custom handler has been installed.
[[nodiscard]] bool isOpen();
// Installs `handler` (replaying the buffered lines into it).
void setLogHandler(LogHandler handler);
// Returns to the file handler of the last open of a file; with none, to buffering.
void resetLogHandler();

// While one exists (on any thread), the log file is not flushed after every line: the lines go
// out in the file stream's buffer-sized writes, in the same order, and the last of them when
// the last batch ends. For stretches of many lines, such as a folder inspection's one per file.
class LineBatch {
 public:
  LineBatch();
  ~LineBatch();
  LineBatch(LineBatch const&) = delete;
  LineBatch& operator=(LineBatch const&) = delete;
};

}  // namespace logging

#define LOG_DEBUG ::logging::log(::logging::Severity::Debug, kLogSource, __LINE__)
#define LOG_INFO ::logging::log(::logging::Severity::Info, kLogSource, __LINE__)
#define LOG_WARNING ::logging::log(::logging::Severity::Warning, kLogSource, __LINE__)
#define LOG_ERROR ::logging::log(::logging::Severity::Error, kLogSource, __LINE__)
#define LOG_FATAL ::logging::log(::logging::Severity::Fatal, kLogSource, __LINE__)
