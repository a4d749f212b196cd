// The build configuration of the programs: version, build time, source revision, the default
// product-manifest address and the keys trusted to sign it, the Java launcher's main class, the
// data-folder name and the error-report service. Filled during static initialisation from the build settings and never
// changed, so any thread may read it.
#pragma once

#include <string>
#include <vector>

struct BootstrapConfig {
  std::string version;            // decimal build number
  std::string buildTime;          // ISO 8601, UTC
  std::string commitHash;         // 40 lowercase hexadecimal digits
  std::string updateManifestUrl;  // the product manifest of the update service
  std::string javaMainClass;
  std::string productName;  // name of the per-user application data folder
  std::string reportHost;
  std::string reportProjectId;
  std::string reportPublicKey;
  // Key ids (trovel/manifest_signature.h) of which one must sign the product manifest; empty:
  // no signature is fetched or checked.
  std::vector<std::string> manifestPublicKeys;
};

// The configuration this program was built with.
extern BootstrapConfig const BootstrapBuildConfig;
