/*
 * Turns low-level failures into a FailureCause and a FailureCause into text. causeOfRequest and
 * causeOfFileError classify, describe makes the sentence and failureMessage joins it to the
 * caller's message. Independently of these, the living recorders of a thread form a stack linked
 * through `outer`, and noteFailure writes to its top only.
 */
#include "application/utils/failure_cause.h"

#include <cerrno>
#include <utility>

#include "net/net_request.h"

using orvane::net::NetFailure;
using orvane::net::NetRequest;
using orvane::net::NetResult;

namespace {

// Top of this thread's recorder stack; null while no recorder lives here.
thread_local FailureRecorder* innermost = nullptr;

// Leaves httpStatus at 0, which is why the HTTP case below builds its cause itself.
FailureCause cause(FailureKind kind, std::string detail = {}) { return {kind, 0, std::move(detail)}; }

}  // namespace

std::optional<FailureCause> causeOfRequest(NetRequest const& request) {
  switch (request.result) {
    case NetResult::Success:
    case NetResult::Pending:
    case NetResult::Aborted:
      return std::nullopt;
    case NetResult::NoNetwork:
      return cause(FailureKind::NoNetwork);
    case NetResult::CouldNotResolve:
      return cause(FailureKind::ServerUnreachable, "its name could not be resolved");
    case NetResult::TimedOut:
      return cause(FailureKind::ServerUnreachable, "it did not answer in time");
    case NetResult::Failed:
      break;
  }
  // Only a result of Failed gets this far. A transport failure takes precedence over the HTTP
  // status, which is looked at only when the failure is None: status 404 then gives HttpError,
  // while status 200 gives no cause.
  switch (request.failure) {
    case NetFailure::Connect:
      return cause(FailureKind::ServerUnreachable, "the connection was refused or broke off");
    case NetFailure::Certificate:
      return cause(FailureKind::CertificateNotTrusted);
    case NetFailure::Tls:
      return cause(FailureKind::ServerUnreachable, "no secure connection could be set up");
    case NetFailure::Other:
      return cause(FailureKind::ServerUnreachable, request.error);
    case NetFailure::None:
      break;
  }
  if (request.httpStatus >= 400) return FailureCause{FailureKind::HttpError, request.httpStatus, {}};
  return std::nullopt;
}

FailureCause causeOfFileError(std::error_code const& ec) {
  // An exhausted quota counts as a full disk. It is compared by raw number because std::errc has
  // no constant for it.
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT) return cause(FailureKind::DiskFull, ec.message());
  if (ec == std::errc::read_only_file_system || ec == std::errc::permission_denied ||
      ec == std::errc::operation_not_permitted) {
    return cause(FailureKind::NotWritable, ec.message());
  }
  // What the LZMA decoder answers for a corrupt stream.
  if (ec == std::errc::no_message_available) return cause(FailureKind::VerificationFailed);
  return cause(FailureKind::FileError, ec.message());
}

std::string describe(FailureCause const& cause) {
  // Adds the detail in brackets before the full stop, as in "A file could not be written
  // (Input/output error)."; with an empty detail the brackets are left out.
  auto const withDetail = [&cause](std::string text) {
    if (!cause.detail.empty()) text += " (" + cause.detail + ")";
    return text + ".";
  };
  switch (cause.kind) {
    case FailureKind::NoNetwork:
      return "No network connection is available.";
    case FailureKind::ServerUnreachable:
      return withDetail("The update server could not be reached");
    case FailureKind::CertificateNotTrusted:
      return "The update server's certificate is not trusted.";
    case FailureKind::HttpError:
      return "The update server answered with HTTP status " + std::to_string(cause.httpStatus) + ".";
    case FailureKind::VerificationFailed:
      return "A downloaded file failed verification: it is not what the update server announced.";
    case FailureKind::DiskFull:
      return "The disk is full.";
    case FailureKind::NotWritable:
      return withDetail("The installation folder cannot be written");
    case FailureKind::FileError:
      return withDetail("A file could not be written");
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return {};
}

std::string failureMessage(std::string const& base, std::optional<FailureCause> const& cause,
                           std::optional<orvane::filesystem::path> const& logFile) {
  std::string text = base;
  if (!cause && !logFile) return text;
  // Ends the line of `base`; each part below brings its own leading line break, which makes the
  // blank line.
  text += "\n";
  if (cause) text += "\n" + describe(*cause);
  // The plain path: the player has to find the file.
  if (logFile) text += "\nDetails are in the log: " + logFile->toUnixyPath();
  return text;
}

// The constructor pushes and the destructor pops, so recorders must be destroyed on their own
// thread in reverse order of creation, as local variables are. Otherwise `innermost` could point
// to a dead recorder.
FailureRecorder::FailureRecorder() : outer(innermost) { innermost = this; }

FailureRecorder::~FailureRecorder() { innermost = outer; }

void noteFailure(FailureCause cause) {
  // A nested recorder hides the outer ones, and its cause is not passed on to them when it is
  // destroyed.
  if (innermost != nullptr && !innermost->first) innermost->first = std::move(cause);
}
