/*
 * Gathers the text of one statement and delivers it from the destructor of the temporary stream.
 * Insertions go to text until a log stream is adopted, and from then on to log, whose content the
 * destructor copies back into text. Sink and text are checked only at that point, so a statement
 * that runs before a sink is installed delivers nothing. reportParseErrors builds on these streams
 * to summarise a whole parse.
 */
#include "sentry/sentry_log.h"

#include <utility>

#include "filesystem/path.h"
#include "reflection/json.h"
#include "sentry/report_sink.h"
#include "utils/path_sanitizer.h"

namespace {
constexpr std::string_view kLogSource = "common/src/sentry/sentry_log";

// "[" severity ": " file name "(" line ")] " — the log-line prefix without its time.
void writePrefix(std::ostream& out, sentry::details::Severity severity, std::string_view file, unsigned line) {
  auto const source = orvane::filesystem::path::fromUnixyPath(std::string(file));
  out << "[" << sentry::details::severityName(severity) << ": " << source.filename() << "(" << line << ")] ";
}
}  // namespace

namespace sentry {

// The bad state makes insertions into text write nothing.
SentryLogger::SentryLogger() { text.setstate(std::ios::badbit); }

SentryLogger::SentryLogger(details::Severity severity_, std::string_view file, unsigned line) : severity(severity_) {
  writePrefix(text, severity, file, line);
}

SentryLogger::~SentryLogger() {
  auto* sink = reportSink();
  if (sink == nullptr) return;
  if (hasLog) text << log.str();
  if (text.good() && !text.str().empty()) sink->captureMessage(severity, text.str());
}

SentryLogger& SentryLogger::operator<<(logging::LogStream&& stream) {
  log = std::move(stream);
  hasLog = true;
  // Drops the prefix written by the constructor: the destructor appends the whole log text, and
  // the report would otherwise carry both.
  text.str({});
  text.clear();
  return *this;
}

// Manipulators such as std::endl are templates themselves, so the generic operator can't deduce a
// type for them and this overload is needed.
SentryLogger& SentryLogger::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  if (hasLog)
    log << manipulator;
  else
    text << manipulator;
  return *this;
}

SentryLogger& SentryLogger::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  if (hasLog)
    log << manipulator;
  else
    text << manipulator;
  return *this;
}

SentryBreadCrumb::SentryBreadCrumb() { text.setstate(std::ios::badbit); }

SentryBreadCrumb::SentryBreadCrumb(details::Severity severity, std::string_view file, unsigned line,
                                   details::Category category, std::string const& type)
    : crumb(details::severityToString(severity), details::categoryToString(category), type) {
  writePrefix(text, severity, file, line);
}

SentryBreadCrumb::~SentryBreadCrumb() {
  auto* sink = reportSink();
  if (sink == nullptr) return;
  if (hasLog) text << log.str();
  if (!text.good() || text.str().empty()) return;
  // Only the message is filled in here; the crumb's timestamp dates from the start of the
  // statement.
  crumb.message = text.str();
  sink->addBreadCrumb(std::move(crumb));
}

SentryBreadCrumb& SentryBreadCrumb::operator<<(logging::LogStream&& stream) {
  log = std::move(stream);
  hasLog = true;
  text.str({});
  text.clear();
  return *this;
}

SentryBreadCrumb& SentryBreadCrumb::operator<<(orvane::filesystem::path const& p) {
  if (p.empty()) return *this;
  // The sanitizer runs first and the sink's filter works on its result; with no sink installed,
  // the sanitizer alone applies. The string then takes the generic operator, so the log line gets
  // the cleaned form too.
  std::string sanitized = util::PathSanitizer::getInstance().filter(p);
  if (auto* sink = reportSink()) sanitized = sink->filter(sanitized);
  return *this << sanitized;
}

SentryBreadCrumb& SentryBreadCrumb::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  if (hasLog)
    log << manipulator;
  else
    text << manipulator;
  return *this;
}

SentryBreadCrumb& SentryBreadCrumb::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  if (hasLog)
    log << manipulator;
  else
    text << manipulator;
  return *this;
}

// Each return builds the stream directly in the caller's temporary. The class can't be copied or
// moved, so returning a named local would not compile.
SentryLogger logMessage(details::Severity severity, std::string_view file, unsigned line) {
  if (severity == details::Severity::Debug) return SentryLogger();
  return SentryLogger(severity, file, line);
}

SentryBreadCrumb logBreadCrumb(details::Severity severity, std::string_view file, unsigned line,
                               details::Category category, std::string const& type) {
  if (severity == details::Severity::Debug) return SentryBreadCrumb();
  return SentryBreadCrumb(severity, file, line, category, type);
}

// Unknown keys don't use up the budget. With a budget of 2, one unknown key and three real errors
// give three breadcrumbs, one plain log line for the third error, one report and the result false.
bool reportParseErrors(reflection::json::ParseRootContext const& context, std::string const& name,
                       unsigned breadCrumbBudget) {
  if (!context.hasErrors()) return true;
  bool failed = false;
  for (auto const& [location, message] : context.getErrors()) {
    if (message == reflection::json::ParseContext::UNKNOWN_KEY) {
      CRUMB(Warning, Parsing) << name << ": " << location << ": " << message;
    } else if (breadCrumbBudget > 0) {
      CRUMB(Error, Parsing) << name << ": " << location << ": " << message;
      --breadCrumbBudget;
      failed = true;
    } else {
      LOG_ERROR << name << ": " << location << ": " << message;
      failed = true;
    }
  }
  // Comes after the loop because each breadcrumb reaches the sink at the end of its own statement,
  // so they are all delivered before this report.
  if (failed) REPORT_ONLY(Error) << "Failed json parsing";
  return !failed;
}

}  // namespace sentry
