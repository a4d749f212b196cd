// Where the report streams (sentry_log.h) deliver: the error-report client installs itself as
// the process's sink when it starts, so that the streams, used by every layer down to the
// network queue, need not know the client, which itself posts over the network queue.
//
// Thread-safety: installReportSink and reportSink may be called from any thread; a sink's
// operations are called from any thread and must guard their own state.
#pragma once

#include <string>

#include "sentry/report_vocabulary.h"
#include "sentry/sentry_message.h"

namespace sentry {

class ReportSink {
 public:
  // Sends one report with `text`.
  virtual void captureMessage(details::Severity const& severity, std::string const& text) = 0;
  // Keeps `crumb` for the reports sent later.
  virtual void addBreadCrumb(details::SentryBreadCrumb&& crumb) = 0;
  // `text` with every user-identifying text the sink knows of replaced.
  [[nodiscard]] virtual std::string filter(std::string const& text) const = 0;

 protected:
  ~ReportSink() = default;
};

// Makes `sink` the process's sink unless there is one already (the first one stays; it must
// live until the process exits). False when another sink was installed before.
bool installReportSink(ReportSink& sink);
// The process's sink, or null while none is installed: the streams then send nothing.
[[nodiscard]] ReportSink* reportSink();

}  // namespace sentry
