/*
 * Keeps the process's sink in an atomic pointer that changes at most once, from null to the first
 * sink installed.
 */
#include "sentry/report_sink.h"

#include <atomic>

namespace sentry {
namespace {
std::atomic<ReportSink*> processSink{nullptr};
}  // namespace

bool installReportSink(ReportSink& sink) {
  ReportSink* expected = nullptr;
  return processSink.compare_exchange_strong(expected, &sink, std::memory_order_acq_rel);
}

ReportSink* reportSink() { return processSink.load(std::memory_order_acquire); }

}  // namespace sentry
