/*
 * Collects the answer to a posted event in write and judges it in finish, once the request is
 * over. A failed request becomes a log line and, for a rate limit, a new back-off; a successful
 * one has its gathered body parsed as JSON. Handlers given the same back-off affect each other:
 * the period set by one finish makes write in the others ask for an abort.
 */
#include "report_client/sentry_handler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "logging/log.h"
#include "net/net_request.h"
#include "reflection/json.h"
#include "sentry/sentry_message.h"

namespace {
constexpr std::string_view kLogSource = "common/src/report_client/sentry_handler";

constexpr std::int64_t kDefaultBackoffSeconds = 60;
// Keeps the back-off end inside the 64-bit millisecond range whatever a server sends.
constexpr double kMaxBackoffSeconds = 1e9;

bool equalsIgnoringCase(std::string const& a, std::string const& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for a negative char, which a
           // header byte above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The "retry-after" header value; nothing when it is absent or empty.
std::optional<std::string> retryAfterHeader(orvane::net::NetRequest const& request) {
  for (auto const& [name, value] : request.responseHeaders)
    if (equalsIgnoringCase(name, "retry-after") && !value.empty()) return value;
  return std::nullopt;
}

// A decimal number of seconds rounded to whole seconds; 60 when the text is not a number.
std::int64_t parseRetryAfter(std::string const& text) {
  char const* begin = text.c_str();
  char* end = nullptr;
  // Since strtod stops at the first character it can't use, end tells the cases apart: "abc"
  // converts nothing and "12abc" leaves a rest, so both give 60, while "12 " passes after the
  // blanks are skipped.
  double const seconds = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(seconds)) return kDefaultBackoffSeconds;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return kDefaultBackoffSeconds;
  // Clamping comes first because llround has no defined result for a value outside its range;
  // "1e300" becomes 1000000000 and "2.5" becomes 3.
  return std::llround(std::clamp(seconds, -kMaxBackoffSeconds, kMaxBackoffSeconds));
}

}  // namespace

namespace sentry {

SentryHandler::SentryHandler(details::Backoff& backoff_) : backoff(backoff_) {}

std::int32_t SentryHandler::write(orvane::net::NetRequest* request, char const* data, std::size_t length) {
  // The abort is requested through the flag alone; this piece is still stored and accepted.
  if (backoff.shouldBackoff()) request->abortRequested = 1;
  responseBody.append(data, length);
  return orvane::net::kWriteAccepted;
}

std::int32_t SentryHandler::finish(orvane::net::NetRequest* request) {
  if (request->result != orvane::net::NetResult::Success) {
    int const status = request->httpStatus;
    if (status == 413) {
      LOG_ERROR << "Payload too large response.";
    } else if (status == 429 || status == 503) {
      auto const header = retryAfterHeader(*request);
      std::int64_t const seconds = header ? parseRetryAfter(*header) : kDefaultBackoffSeconds;
      backoff.setBackOff(seconds);
      LOG_INFO << "Rate limiting activated (" << status << "). Instructed to back off for " << seconds << " seconds.";
    } else {
      LOG_ERROR << status << " " << request->error;
    }
    return orvane::net::kFinishFailed;
  }

  details::PostResponseBody body;
  reflection::json::ParseRootContext context("PostResponseBody");
  reflection::json::fromString(body, responseBody, context);
  bool failed = false;
  for (auto const& [location, message] : context.getErrors()) {
    // An unknown key is only a warning, so a field added to the answer doesn't turn a stored event
    // into a failure.
    if (message == reflection::json::ParseContext::UNKNOWN_KEY) {
      LOG_WARNING << location << ": " << message;
    } else {
      LOG_ERROR << location << ": " << message;
      failed = true;
    }
  }
  if (failed) {
    LOG_ERROR << "Deserialization failed";
    return orvane::net::kFinishFailed;
  }
  return orvane::net::kFinishSucceeded;
}

}  // namespace sentry
