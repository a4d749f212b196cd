/*
 * Runs a fixed chain of initialisations, ordered so that the means of reporting exist before
 * anything can fail: the error reporter first, then the log file, then the network library. A
 * false return leaves the update engine uninitialised, so nothing that uses it may run afterwards.
 */
#include "application/updater_startup.h"

#include <algorithm>
#include <optional>

#include "application/build_config.h"
#include "application/common_main.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "report_client/sentry_client.h"
#include "sentry/sentry_log.h"
#include "trovel/manifests.h"

namespace {
constexpr std::string_view kLogSource = "application/main_updater";
}

bool startUpdater(orvane::filesystem::base_filesystem const& fs, std::vector<std::string> const& args) {
  BootstrapConfig const& config = BootstrapBuildConfig;
  sentry::SentryClient::initialize("launcher-bootstrap@" + config.version, config.reportHost, config.reportProjectId,
                                   config.reportPublicKey);
  CRUMB(Info, Startup) << "Running launcher updater (version " << config.version << ")";

  std::optional<orvane::filesystem::path> const logFile = updaterLogFile(fs, args);
  if (logFile && std::find(args.begin(), args.end(), "--launcherui") == args.end()) {
    logging::open(fs, *logFile, /*append=*/false);
  }
  if (!orvane::net::initialize()) {
    REPORT(Error) << "Unable to initialize the network library.";
    return false;
  }
  // Reached only once the network library is up.
  trovel::init();
  return true;
}
