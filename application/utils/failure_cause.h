// Why an update or a download failed, told apart as far as the player can act on it: no
// network, an unreachable server, an untrusted certificate, an HTTP error, a file that failed
// verification, a disk that is full or cannot be written. The texts built here follow the
// localized message the player sees first, and say where the log is.
//
// A FailureRecorder collects the first cause noted on its thread while it lives, so that the
// update steps can note what went wrong where it happens and the code that shows the message
// reads it afterwards. Recorders and noteFailure are per thread; nothing here is shared.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "filesystem/path.h"

namespace orvane::net {
class NetRequest;
}

enum class FailureKind {
  NoNetwork,
  ServerUnreachable,
  CertificateNotTrusted,
  HttpError,
  VerificationFailed,
  DiskFull,
  NotWritable,
  FileError,
};

struct FailureCause {
  FailureKind kind = FailureKind::FileError;
  int httpStatus = 0;  // HttpError
  std::string detail;  // a short addition, e.g. the system's error text
};

// The cause of a finished request from its result, transport failure and HTTP status. Nothing
// when it succeeded, was aborted, or failed in a way none of these tell (its handler may know).
[[nodiscard]] std::optional<FailureCause> causeOfRequest(orvane::net::NetRequest const& request);

// The cause of a failed file-system operation.
[[nodiscard]] FailureCause causeOfFileError(std::error_code const& ec);

// One sentence naming the cause, e.g. "The update server answered with HTTP status 404."
[[nodiscard]] std::string describe(FailureCause const& cause);

// `base` (the localized message), then a blank line, the cause's sentence when known, and
// "Details are in the log: <file>" when there is a log file.
[[nodiscard]] std::string failureMessage(std::string const& base, std::optional<FailureCause> const& cause,
                                         std::optional<orvane::filesystem::path> const& logFile);

// Keeps the first cause noted on this thread while it is the innermost recorder there.
class FailureRecorder {
 public:
  FailureRecorder();
  ~FailureRecorder();
  FailureRecorder(FailureRecorder const&) = delete;
  FailureRecorder& operator=(FailureRecorder const&) = delete;

  [[nodiscard]] std::optional<FailureCause> const& cause() const { return first; }

 private:
  friend void noteFailure(FailureCause cause);
  FailureRecorder* outer;
  std::optional<FailureCause> first;
};

// Hands `cause` to this thread's innermost recorder, which keeps it unless it has one already.
// Without a recorder it is dropped.
void noteFailure(FailureCause cause);
