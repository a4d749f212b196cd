#include "report_client/sentry_client.h"

#include <json/json.h>

#include <cstdlib>
#include <utility>

#include "logging/log.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "platform/os_info.h"
#include "reflection/json.h"
#include "reflection/reflection.h"

namespace {
constexpr std::string_view kLogSource = "common/src/report_client/sentry_client";

constexpr std::size_t kMaxBreadCrumbs = 300;
constexpr std::size_t kMinBlacklistLength = 4;
constexpr char kBlacklistReplacement[] = "...";
constexpr char kBreadCrumbList[] = "values";
// The queue's default user agent, for the test constructor that needs one spelled out.
constexpr char kQueueUserAgent[] = "StonewickLauncher/1.0";

std::function<bool()>& testNetworkCheck() {
  static std::function<bool()> check;
  return check;
}

// The worker would otherwise go on handling answers while static destructors tear down what
// it uses (the type descriptions, the log). Registered after the instance has registered its
// types, so it runs before their destructors.
void stopReportingAtExit() {
  if (auto* client = sentry::SentryClient::getInstance()) client->stopQueue();
}

std::unique_ptr<orvane::net::NetQueue> makeQueue() {
  if (auto const& check = testNetworkCheck()) return std::make_unique<orvane::net::NetQueue>(kQueueUserAgent, check);
  return std::make_unique<orvane::net::NetQueue>();
}
}  // namespace

namespace sentry {

SentryClient* SentryClient::instance = nullptr;
util::Mutex SentryClient::instanceMutex;

SentryClient::SentryClient(std::string const& release, std::string const& host, std::string const& projectId,
                           std::string const& publicKey)
    : config("https", publicKey, host, projectId), queue(makeQueue()) {
  reflection::registerType<details::SentryMessage>();
  reflection::registerType<details::SentryBreadCrumb>();
  reflection::registerType<details::PostResponseBody>();
  messageTemplate.release = release;
  messageTemplate.breadcrumbs[kBreadCrumbList];
}

SentryClient::~SentryClient() = default;

void SentryClient::initialize(std::string const& release, std::string const& host, std::string const& projectId,
                              std::string const& publicKey) {
  SentryClient* client = nullptr;
  bool created = false;
  {
    util::MutexLock lock(instanceMutex);
    // Never destroyed: reports may come from static destructors and other threads until exit.
    if (instance == nullptr) {
      instance = new SentryClient(release, host, projectId, publicKey);
      (void)installReportSink(*instance);
      created = true;
    }
    client = instance;
  }
  if (created) std::atexit(&stopReportingAtExit);
  client->addTag("platform", orvane::platform::getOSFriendlyName());
  client->addTag("platform_version", orvane::platform::getOSVersion());
  client->addTag("platform_arch", orvane::platform::getOSArchitecture());
}

SentryClient* SentryClient::getInstance() {
  util::MutexLock lock(instanceMutex);
  return instance;
}

void SentryClient::addTag(std::string const& name, std::string const& value) {
  if (name.empty() || value.empty()) return;
  util::MutexLock lock(templateMutex);
  messageTemplate.tags.push_back({name, value});
}

void SentryClient::addBreadCrumb(details::SentryBreadCrumb&& crumb) {
  crumb.message = filter(crumb.message);
  util::MutexLock lock(templateMutex);
  auto& crumbs = messageTemplate.breadcrumbs[kBreadCrumbList];
  crumbs.push_back(std::move(crumb));
  if (crumbs.size() > kMaxBreadCrumbs) crumbs.erase(crumbs.begin());
}

std::string SentryClient::blacklist(std::string const& text) {
  if (text.size() < kMinBlacklistLength) return text;
  util::MutexLock lock(blacklistMutex);
  for (auto const& entry : blacklistEntries)
    if (entry == text) return text;
  blacklistEntries.push_back(text);
  // The text may also reach a report inside escaped strings, where each backslash is doubled.
  auto doubled = replaceAll(text, "\\", "\\\\");
  if (doubled != text) blacklistEntries.push_back(std::move(doubled));
  LOG_DEBUG << "The string '" << text << "' was added to the logging blacklist";
  return text;
}

std::string SentryClient::filter(std::string const& text) const {
  std::vector<std::string> entries;
  {
    util::MutexLock lock(blacklistMutex);
    entries = blacklistEntries;
  }
  return filterBlacklistedString(text, entries, kBlacklistReplacement);
}

void SentryClient::captureMessage(details::Severity const& severity, std::string const& text) {
  if (!config.valid || backoffState.shouldBackoff()) return;
  // The queue reports a failed upload with the request's address in the text. Sending that
  // report would fail the same way and report again, without end.
  if (text.find(config.storeUrl) != std::string::npos) return;

  auto request = std::make_shared<orvane::net::NetRequest>(config.storeUrl);
  request->method = orvane::net::Method::Post;
  request->setContentType("application/json");
  request->timeoutMs = 20000;
  request->userAgent = SENTRY_CLIENT_NAME_AND_VERSION;
  request->headers["X-Sentry-Auth"] = details::createAuthHeader(config.publicKey, SENTRY_CLIENT_NAME_AND_VERSION);
  request->setHandler(std::make_shared<SentryHandler>(backoffState));

  auto const culprit = details::culpritOf(text);
  auto const message = details::messageOf(filter(text), culprit);

  {
    util::MutexLock lock(templateMutex);
    messageTemplate.event_id = generateId();
    messageTemplate.culprit.clear();
    messageTemplate.message.reset();
    messageTemplate.timestamp = secondsSinceEpoch();
    messageTemplate.culprit = culprit;
    messageTemplate.message = message;
    messageTemplate.level = details::severityToString(severity);

    auto const json = reflection::json::serialize(messageTemplate);
    Json::StreamWriterBuilder writer;
    request->body = Json::writeString(writer, json);
    request->caFile = testCaFile;
  }

  queue->queue_action(std::move(request));
}

void SentryClient::captureException(std::string const&) {}

void SentryClient::stopQueue() { queue->shutdown(); }

details::SentryMessage SentryClient::eventTemplate() const {
  util::MutexLock lock(templateMutex);
  return messageTemplate;
}

void SentryClient::useCertificateAuthorityFileForTesting(std::string const& caFile) {
  util::MutexLock lock(templateMutex);
  testCaFile = caFile;
}

void SentryClient::setNetworkCheckForTesting(std::function<bool()> check) { testNetworkCheck() = std::move(check); }

void safeAddTag(std::string const& name, std::string const& value) {
  if (auto* client = SentryClient::getInstance()) client->addTag(name, value);
}

std::string safeBlacklist(std::string const& text) {
  if (auto* client = SentryClient::getInstance()) return client->blacklist(text);
  return text;
}

std::string safeFilter(std::string const& text) {
  if (auto* client = SentryClient::getInstance()) return client->filter(text);
  return text;
}

}  // namespace sentry
