#include <date/date.h>

#include <algorithm>
#include <chrono>

#include "filesystem/path.h"
#include "logging/hidden_section.h"
#include "logging/log.h"
#include "utils/path_sanitizer.h"
#include "utils/string_utils.h"

namespace logging {

LogStream::LogStream() { setstate(std::ios::badbit); }

LogStream::LogStream(Severity severity, std::string_view file, unsigned line) {
  auto const now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  orvane::filesystem::path const source = orvane::filesystem::path::fromUnixyPath(file);
  std::string_view const name = source.components.empty() ? std::string_view() : source.components.back();

  static_cast<std::ostream&>(*this) << '[' << reflection::toString(severity) << ": " << date::format("%F %T", now)
                                    << ": " << name << '(' << line << ")] ";
  prefix = str();
}

LogStream::LogStream(LogStream&& other) noexcept
    : std::ostringstream(std::move(other)), prefix(std::move(other.prefix)), hidden(other.hidden) {
  // Without this the moved-from stream would still count as good, and its destructor would emit a
  // second line.
  other.setstate(std::ios::badbit);
}

LogStream& LogStream::operator=(LogStream&& other) noexcept {
  if (this != &other) {
    std::ostringstream::operator=(std::move(other));
    prefix = std::move(other.prefix);
    hidden = other.hidden;
    other.setstate(std::ios::badbit);
  }
  return *this;
}

LogStream::~LogStream() {
  // isAlive first: after the process's handle is gone it must not be touched.
  if (fail() || !isAlive.load(std::memory_order_relaxed)) return;
  LogHandle& handle = *share();
  if (!handle) return;
  std::string content = std::move(*this).str();
  if (hidden) {
    std::string_view message = content;
    message.remove_prefix(std::min(prefix.size(), message.size()));
    content = prefix + encrypt(message);
  }
  handle->output(content);
}

// Sealing happens in the destructor, so text inserted before this call is hidden as well.
LogStream& LogStream::hide() & {
  hidden = true;
  return *this;
}

LogStream& LogStream::operator<<(std::string_view text) & {
  static_cast<std::ostream&>(*this) << util::escapeControlCharacters(text);
  return *this;
}

LogStream& LogStream::operator<<(orvane::filesystem::path const& p) & {
  if (good())
    static_cast<std::ostream&>(*this) << util::escapeControlCharacters(util::PathSanitizer::getInstance().filter(p));
  return *this;
}

// The template overload cannot deduce a type from std::endl, which is itself a template.
LogStream& LogStream::operator<<(std::ostream& (*manipulator)(std::ostream&)) & {
  manipulator(*this);
  return *this;
}

LogStream& LogStream::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) & {
  manipulator(*this);
  return *this;
}

LogStream log(Severity severity, std::string_view file, unsigned line) {
  if (severity == Severity::Debug) return LogStream();
  return LogStream(severity, file, line);
}

}  // namespace logging
