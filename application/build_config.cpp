#include "application/build_config.h"

#include "build_settings.h"
#include "trovel/manifest_signature.h"

// Alone in its file: a program built with other settings links its own definition in place of
// this one (see stonewick_bundle in application/CMakeLists.txt).
BootstrapConfig const BootstrapBuildConfig{
    .version = build_settings::kBootstrapVersion,
    .buildTime = build_settings::kBuildTime,
    .commitHash = build_settings::kCommitHash,
    .updateManifestUrl = build_settings::kUpdateManifestUrl,
    .javaMainClass = "net.stonewick.launcher.Main",
    .productName = "stonewick",
    .reportHost = build_settings::kReportHost,
    .reportProjectId = build_settings::kReportProjectId,
    .reportPublicKey = build_settings::kReportPublicKey,
    .manifestPublicKeys = trovel::parseKeyList(build_settings::kManifestPublicKeys),
};
