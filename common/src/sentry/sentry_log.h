// Combined log-and-report streams: one statement writes a log line and, from the same text,
// either a breadcrumb kept in every later error report or an error report of its own.
//
// Each stream is a temporary that lives for one statement on one thread. Its destructor hands
// the result to the process's report sink (report_sink.h: the error-report client once it has
// started, which guards its own state; nothing before), so a stream may be used from any thread.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "logging/log.h"
#include "sentry/report_vocabulary.h"
#include "sentry/sentry_message.h"

namespace orvane::filesystem {
class path;
}

namespace reflection::json {
class ParseRootContext;
}

namespace sentry {

// A report stream: writes a log line (once a LogStream is adopted) and sends an error report
// with the same text when destroyed.
class SentryLogger {
 public:
  // Discards everything written; severity Error.
  SentryLogger();
  // Starts the report text with "[" severity ": " file name "(" line ")] ".
  SentryLogger(details::Severity severity, std::string_view file, unsigned line);
  ~SentryLogger();

  SentryLogger(SentryLogger const&) = delete;
  SentryLogger& operator=(SentryLogger const&) = delete;

  // Takes over the log stream: later insertions go to the log line, and the report text is
  // taken from the finished line when this stream dies.
  SentryLogger& operator<<(logging::LogStream&& stream);

  template <typename T>
  SentryLogger& operator<<(T const& value) {
    if (hasLog)
      log << value;
    else
      text << value;
    return *this;
  }
  SentryLogger& operator<<(std::ostream& (*manipulator)(std::ostream&));
  SentryLogger& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

 private:
  bool hasLog = false;
  logging::LogStream log;
  std::ostringstream text;
  details::Severity severity = details::Severity::Error;
};

// A breadcrumb stream: writes a log line (once a LogStream is adopted) and adds a breadcrumb
// with the same text to the error-report client when destroyed.
class SentryBreadCrumb {
 public:
  // Discards everything written.
  SentryBreadCrumb();
  SentryBreadCrumb(details::Severity severity, std::string_view file, unsigned line, details::Category category,
                   std::string const& type);
  ~SentryBreadCrumb();

  SentryBreadCrumb(SentryBreadCrumb const&) = delete;
  SentryBreadCrumb& operator=(SentryBreadCrumb const&) = delete;

  SentryBreadCrumb& operator<<(logging::LogStream&& stream);

  // Writes the sanitized, blacklist-filtered form; an empty path writes nothing.
  SentryBreadCrumb& operator<<(orvane::filesystem::path const& p);

  template <typename T>
  SentryBreadCrumb& operator<<(T const& value) {
    if (hasLog)
      log << value;
    else
      text << value;
    return *this;
  }
  SentryBreadCrumb& operator<<(std::ostream& (*manipulator)(std::ostream&));
  SentryBreadCrumb& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

 private:
  bool hasLog = false;
  logging::LogStream log;
  details::SentryBreadCrumb crumb;
  std::ostringstream text;
};

// A report stream; for Debug one that discards everything.
[[nodiscard]] SentryLogger logMessage(details::Severity severity, std::string_view file, unsigned line);

// A breadcrumb stream; for Debug one that discards everything. Callers pass the type "default".
[[nodiscard]] SentryBreadCrumb logBreadCrumb(details::Severity severity, std::string_view file, unsigned line,
                                             details::Category category, std::string const& type);

// Turns the errors of a JSON parse of the document `name` into log lines, breadcrumbs (at most
// `breadCrumbBudget` for real errors) and one report. Returns false when the parse had any
// error other than an unknown key.
[[nodiscard]] bool reportParseErrors(reflection::json::ParseRootContext const& context, std::string const& name,
                                     unsigned breadCrumbBudget);

}  // namespace sentry

// Log line + error report. The calling file declares `kLogSource` (see logging/log.h).
#define REPORT(Sev)                                                            \
  ::sentry::logMessage(::sentry::details::Severity::Sev, kLogSource, __LINE__) \
      << ::logging::log(::logging::Severity::Sev, kLogSource, __LINE__)
// Error report only, no log line.
#define REPORT_ONLY(Sev) ::sentry::logMessage(::sentry::details::Severity::Sev, kLogSource, __LINE__)
// Log line + breadcrumb of the given category (an enumerator of sentry::details::Category).
#define CRUMB(Sev, Cat)                                                                                             \
  ::sentry::logBreadCrumb(::sentry::details::Severity::Sev, kLogSource, __LINE__, ::sentry::details::Category::Cat, \
                          "default")                                                                                \
      << ::logging::log(::logging::Severity::Sev, kLogSource, __LINE__)
