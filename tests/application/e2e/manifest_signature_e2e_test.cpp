// The real bootstrap and updater of a bundle built with two trusted manifest keys (and of one
// built without any) against a local update service that serves the product manifest with a
// signature that is good, missing, damaged or made for something else.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_environment.h"
#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "tools/publish/signing.h"
#include "trovel/manifest_signature.h"
#include "trovel/manifests.h"

namespace {

using e2e::Outcome;
using e2e::Sandbox;
using testing_support::readFile;

std::string const kSignedBundle = E2E_BUNDLE_SIGNED;  // trusts the first and the second key
std::string const kUnsignedBundle = E2E_BUNDLE_OLD;   // trusts no key
std::string const kKeys = E2E_SIGNING_KEYS;           // the test key files
std::string const kCompleteCore = E2E_CORE_COMPLETE;

constexpr char kRefused[] = "Launcher manifest was not signed by a trusted key while checking for updates.";

publish::SigningKey keyOf(std::string const& name) {
  publish::SigningKey key;
  std::string error;
  EXPECT_TRUE(publish::parseSigningKeyFile(readFile(kKeys + "/" + name + "_key.txt"), key, error)) << name << error;
  return key;
}

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class SignedManifestEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { e2e::becomeSubreaper(); }

  void SetUp() override {
    if (auto const why = e2e::prepareNetwork(sharedNetwork)) GTEST_SKIP() << *why;
    trovel::init();
    ASSERT_TRUE(blobs.start());
    if (!product.start()) {
      if (sharedNetwork) GTEST_SKIP() << "port " << e2e::kServicePort << " is taken on the host";
      FAIL() << "cannot bind the service port in the private network";
    }
    std::string const folder = scratch / "core-1.0";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kCompleteCore, folder + "/liblauncher.so");
    core = e2e::publishRelease(blobs, folder, "1.0", "/releases/core-1.0.json");
    bootstrap = e2e::publishRelease(blobs, kSignedBundle, "2001", "/releases/bootstrap-2001.json");
  }

  // The product manifest offering the bootstrap every bundle here is built as, and `coreVersion`.
  std::string manifestOffering(std::string const& coreVersion) const {
    trovel::ProductManifest manifest;
    manifest["launcher-bootstrap"] = {bootstrap};
    trovel::Release offered = core;
    offered.version.name = coreVersion;
    manifest["launcher-core-v2"] = {offered};
    return e2e::manifestText(manifest);
  }

  // The signature of `manifest` by the key named `key`, as served at `url`.
  static std::string signature(std::string const& key, std::string const& manifest,
                               std::string const& url = e2e::productManifestUrl()) {
    return publish::ManifestSigner(keyOf(key), trovel::addressPath(url)).signatureOf(manifest);
  }

  // A sandbox of `bundle` with core 0.9 installed.
  std::unique_ptr<Sandbox> sandboxOf(std::string const& bundle) const {
    auto sandbox = std::make_unique<Sandbox>(bundle);
    sandbox->installCore(kCompleteCore, "0.9");
    return sandbox;
  }

  bool sharedNetwork = false;
  testing_support::TempDir scratch;
  testing_support::BlobServer blobs;
  e2e::ProductService product;
  trovel::Release core;
  trovel::Release bootstrap;
};

TEST_F(SignedManifestEndToEnd, OnlyAManifestSignedByATrustedKeyIsUsed) {
  std::string const offer = manifestOffering("1.0");
  std::string const betaUrl = trovel::getManifestUrlForChannel("launcher", e2e::productManifestUrl(), "beta");

  struct Case {
    char const* name;
    std::string bundle;
    std::optional<std::string> signature;
    std::string served;   // the manifest served
    char const* refusal;  // the reason logged; null: the manifest is used and the core updated
  };
  Case const cases[] = {
      {"good", kSignedBundle, signature("first", offer), offer, nullptr},
      {"signed by the second (rotated) key", kSignedBundle, signature("second", offer), offer, nullptr},
      {"missing", kSignedBundle, std::nullopt, offer, "Could not get the product manifest's signature"},
      {"malformed", kSignedBundle, "ed25519 " + std::string(64, 'z') + "\n", offer, "is malformed."},
      {"far longer than a signature", kSignedBundle, signature("first", offer) + std::string(1 << 20, ' '), offer,
       "Could not get the product manifest's signature"},
      {"signed by a key the build does not trust", kSignedBundle, signature("stranger", offer), offer,
       "which this build does not trust."},
      {"bytes changed after signing", kSignedBundle, signature("first", manifestOffering("0.9")), offer,
       "does not match the manifest served at"},
      {"another channel's manifest with its own signature", kSignedBundle, signature("first", offer, betaUrl), offer,
       "does not match the manifest served at"},
      {"no key built in", kUnsignedBundle, "not a signature", offer, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    product.setManifestText(c.served);
    product.setSignature(c.signature);
    std::size_t const signaturesBefore = product.signatureRequests();
    std::size_t const blobsBefore = blobs.requests().size();
    std::unique_ptr<Sandbox> const sandbox = sandboxOf(c.bundle);

    Outcome const outcome = sandbox->run(sandbox->bootstrap(), {});

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string const log = readFile(sandbox->dataFolder() + "/launcher_log.txt");
    std::size_t const signatureRequests = product.signatureRequests() - signaturesBefore;
    if (c.refusal == nullptr) {
      EXPECT_EQ(outcome.later, std::vector<int>{0}) << "updated, then the new instance ran\n" << outcome.err;
      EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "1.0");
      bool const keyed = c.bundle == kSignedBundle;
      // The bootstrap, the updater and the new instance each read the manifest and checked it.
      EXPECT_EQ(signatureRequests, keyed ? 3u : 0u);
      EXPECT_EQ(contains(log, "The product manifest is signed by a trusted key."), keyed) << log;
    } else {
      // As with an unreachable service: no update, and the installed core runs.
      EXPECT_TRUE(outcome.later.empty()) << outcome.err;
      EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
      EXPECT_TRUE(e2e::exists(sandbox->coreRecord())) << "the installed core ran";
      EXPECT_EQ(blobs.requests().size(), blobsBefore) << "nothing was downloaded";
      EXPECT_EQ(signatureRequests, 1u);
      EXPECT_TRUE(contains(log, c.refusal)) << log;
      EXPECT_TRUE(contains(log, kRefused)) << log;
    }
  }
}

TEST_F(SignedManifestEndToEnd, TheUpdaterChecksTheManifestItReadsItself) {
  // The bootstrap decided on a good manifest; by the time the updater reads it, it is another.
  std::string const offer = manifestOffering("1.0");
  product.setManifestText(offer);
  product.setSignature(signature("first", manifestOffering("0.9")));
  std::unique_ptr<Sandbox> const sandbox = sandboxOf(kSignedBundle);
  std::string const bundle = sandbox->bundle();

  Outcome const outcome =
      sandbox->run(sandbox->updater(), {"--nativePath", bundle, "--nativeStartupPath", bundle + "/Contents",
                                        "--nativeExecutable", sandbox->bootstrap()});

  EXPECT_EQ(outcome.status, 0) << "nothing to do, as with an unreachable service\n" << outcome.err;
  EXPECT_EQ(readFile(sandbox->launcherFolder() + "/.version"), "0.9");
  EXPECT_TRUE(blobs.requests().empty()) << testing::PrintToString(blobs.requests());
  std::string const log = readFile(sandbox->dataFolder() + "/launcher_updater_log.txt");
  EXPECT_TRUE(contains(log, "does not match the manifest served at")) << log;
  EXPECT_TRUE(contains(log, kRefused)) << log;
}

}  // namespace
