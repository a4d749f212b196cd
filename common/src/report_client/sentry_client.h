// The error-report client: one process-wide instance that keeps an event template (release,
// machine tags, the most recent breadcrumbs), stamps and posts one event per report on its own
// network queue without waiting, keeps user-identifying texts out of everything it sends, and
// stops sending while the service asks it to back off. The instance is the process's report
// sink (sentry/report_sink.h), through which the report streams reach it.
//
// Thread-safety: every member function may be called from any thread. The template and the
// blacklist have a mutex each; instanceMutex guards only the instance pointer; the back-off is
// atomic.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report_client/backoff.h"
#include "report_client/configuration.h"
#include "report_client/sentry_handler.h"
#include "sentry/report_sink.h"
#include "sentry/report_text.h"
#include "sentry/report_vocabulary.h"
#include "sentry/sentry_message.h"
#include "utils/mutex.h"

namespace orvane::net {
class NetQueue;
}

#define SENTRY_CLIENT_NAME_AND_VERSION "sentry-light-native/0.1"

namespace sentry {

class SentryClient final : public ReportSink {
 public:
  SentryClient(std::string const& release, std::string const& host, std::string const& projectId,
               std::string const& publicKey);
  ~SentryClient();
  SentryClient(SentryClient const&) = delete;
  SentryClient& operator=(SentryClient const&) = delete;

  // Creates the process-wide instance unless there is one already (the first one stays) and
  // installs it as the report sink, then adds the "platform", "platform_version" and "platform_arch" tags to it.
  static void initialize(std::string const& release, std::string const& host, std::string const& projectId,
                         std::string const& publicKey);
  // The process-wide instance, or null before initialize.
  static SentryClient* getInstance();

  // Appends [name, value] to the tags of every later event; nothing when either is empty.
  void addTag(std::string const& name, std::string const& value);
  // Filters the breadcrumb's message and keeps it with the last 300 breadcrumbs.
  void addBreadCrumb(details::SentryBreadCrumb&& crumb) override;
  // Adds `text` (at least four characters) and its doubled-backslash form to the texts replaced
  // by "..." in everything sent. Returns `text`.
  std::string blacklist(std::string const& text);
  // `text` with every blacklisted text replaced by "...".
  [[nodiscard]] std::string filter(std::string const& text) const override;
  // Posts one event for the report text, unless reporting is off or backing off.
  void captureMessage(details::Severity const& severity, std::string const& text) override;
  void captureException(std::string const& text);
  // Stops the upload worker, aborting uploads in flight; later reports end at once. Called at
  // process exit for the instance.
  void stopQueue();

  [[nodiscard]] details::Configuration const& configuration() const { return config; }
  [[nodiscard]] details::Backoff& backoff() { return backoffState; }
  // A copy of the event template as it stands.
  [[nodiscard]] details::SentryMessage eventTemplate() const;

  // Tests only, never called by the programs: trust this CA file (PEM) for the report service
  // instead of the system's.
  void useCertificateAuthorityFileForTesting(std::string const& caFile);
  // Tests only: clients created afterwards ask `check` instead of the machine's interfaces
  // whether a network is usable.
  static void setNetworkCheckForTesting(std::function<bool()> check);

  static SentryClient* instance GUARDED_BY(instanceMutex);
  static util::Mutex instanceMutex;

 private:
  details::Configuration config;
  std::unique_ptr<orvane::net::NetQueue> queue;
  details::Backoff backoffState;
  details::SentryMessage messageTemplate GUARDED_BY(templateMutex);
  mutable util::Mutex templateMutex;
  std::vector<std::string> blacklistEntries GUARDED_BY(blacklistMutex);
  mutable util::Mutex blacklistMutex;
  std::string testCaFile GUARDED_BY(templateMutex);
};

// The same operations on the process-wide instance; without one they do nothing and return
// their input.
void safeAddTag(std::string const& name, std::string const& value);
std::string safeBlacklist(std::string const& text);
std::string safeFilter(std::string const& text);

}  // namespace sentry
