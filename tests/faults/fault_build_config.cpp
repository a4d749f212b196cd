// The build configuration of the fault tests' updater: the product's own settings, except that
// the product-manifest address is read at start from STONEWICK_FAULT_MANIFEST_URL. The product
// compiles that address in; reading it here lets every test serve its update service on a port
// of its own, so the tests can run in parallel. Linked in place of application/build_config.cpp.
#include <cstdlib>
#include <string>

#include "application/build_config.h"
#include "build_settings.h"
#include "trovel/manifest_signature.h"

namespace {

std::string manifestUrlFromEnvironment() {
  char const* const url = std::getenv("STONEWICK_FAULT_MANIFEST_URL");
  return url != nullptr ? url : build_settings::kUpdateManifestUrl;
}

}  // namespace

BootstrapConfig const BootstrapBuildConfig{
    .version = build_settings::kBootstrapVersion,
    .buildTime = build_settings::kBuildTime,
    .commitHash = build_settings::kCommitHash,
    .updateManifestUrl = manifestUrlFromEnvironment(),
    .javaMainClass = "net.stonewick.launcher.Main",
    .productName = "stonewick",
    .reportHost = build_settings::kReportHost,
    .reportProjectId = build_settings::kReportProjectId,
    .reportPublicKey = build_settings::kReportPublicKey,
    .manifestPublicKeys = trovel::parseKeyList(build_settings::kManifestPublicKeys),
};
