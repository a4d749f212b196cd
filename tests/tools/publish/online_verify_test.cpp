// verify --online against the real update service (a child process) and, for a server that
// answers missing files with an HTML page, a cpp-httplib server in the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/http_test_server.h"
#include "tools/publish/online_verifier.h"
#include "tools/publish/publish_fixture.h"
#include "tools/publish/run_program.h"
#include "tools/publish/service_layout.h"
#include "tools/update-service/server_process.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace publish_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Serves both as the path in a URL and as the path below the service folder. It starts with a
// slash, so what stands before it must not end in one.
std::string const kPath = "/v1/products/launcher/0123abcd/linux.json";

// The part must lie within a single problem line. Two parts checked by two calls may come from
// different lines.
bool mentions(publish::VerifyReport const& report, std::string const& part) {
  for (std::string const& problem : report.problems) {
    if (problem.find(part) != std::string::npos) return true;
  }
  return false;
}

// Runs the update service as a child over the test's own service folder and publishes into that
// folder while it runs. The members are public because the damage functions below reach them
// through an OnlineVerify reference, which protected access would not allow from a derived test
// class.
class OnlineVerify : public PublishTest {
 public:
  void SetUp() override {
    // The base comes first, then the folder, then the server that is given it. The port is known
    // only once the server has started, so the address is put together last.
    PublishTest::SetUp();
    std::filesystem::create_directories(service);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    ASSERT_TRUE(server.start({UPDATE_SERVICE, "--service", service, "--port", "0"}, root / "service.log"));
    ASSERT_GT(server.port(), 0) << server.firstLine();
    address = "http://127.0.0.1:" + std::to_string(server.port());
  }

  // Publishes the sample release as served, or as if served at `baseUrl`.
  void publishSample(std::string const& baseUrl) {
    // baseUrl is the address under which clients are told to find the blobs, while manifestUrl
    // always names the running server. A wrong baseUrl therefore breaks the blobs but not the
    // product manifest. The server started on an empty folder, so it has to pick up files that
    // appear later.
    publish::ReleaseOptions release = options(source, "1");
    release.baseUrl = baseUrl;
    release.manifestUrl = address + kPath;
    publish(release);
  }

  // Sets the address alone and leaves the other options at their defaults.
  publish::VerifyReport verify(std::string const& manifestUrl) const {
    publish::OnlineVerifyOptions check;
    check.manifestUrl = manifestUrl;
    return publish::verifyOnline(check);
  }

  // The stored blob of `key` in the newest release of the product manifest.
  std::string blobFile(std::string const& key, char const* kind = "raw") const {
    // Follows the chain a client would, but on disk: the product manifest gives the SHA-1 of the
    // release manifest, and that gives the SHA-1 of the file in the wanted form.
    std::optional<trovel::ProductManifest> const product =
        trovel::product::fromTrovelManifestContents(readFile(service + kPath));
    EXPECT_TRUE(product);
    // The release manifest is stored as a blob too, under its own SHA-1.
    std::string const text =
        readFile(service + "/" + publish::blobPath(product->at("launcher-core").at(0).manifest.sha1).toUnixyPath());
    std::optional<trovel::ReleaseManifest> const files = trovel::readReleaseManifest(text);
    EXPECT_TRUE(files);
    return service + "/" + publish::blobPath(files->files.at(key).downloads.at(kind).sha1).toUnixyPath();
  }

  update_service_test::ServerProcess server;
  // Scheme, host and port with no slash at the end; callers add "/" or kPath.
  std::string address;
};

// The same service is checked twice, through the library call for the counts and through the
// program for the exit status and the message.
TEST_F(OnlineVerify, AGoodServiceIsAllGood) {
  publishSample(address + "/");
  publish::VerifyReport const report = verify(address + kPath);
  EXPECT_TRUE(report.ok()) << ::testing::PrintToString(report.problems);
  EXPECT_EQ(report.productManifests, 1u);
  EXPECT_EQ(report.releases, 1u);
  // Five distinct raw contents, their LZMA forms where smaller, the release manifest excluded.
  EXPECT_GE(report.blobs, 6u);

  ProgramResult const run = runProgram({STONEWICK_PUBLISH, "verify", "--online", "--manifest-url", address + kPath});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("all good"), std::string::npos) << run.out;
}

// One way to break a published release. Every part in named must turn up in the report.
struct FaultCase {
  char const* name;
  std::function<void(OnlineVerify&)> damage;  // after publishing at the served address
  std::vector<std::string> named;             // parts of the problem lines
};

TEST_F(OnlineVerify, EachFaultIsNamedAndFails) {
  FaultCase const cases[] = {
      {"a missing blob",
       [](OnlineVerify& t) { std::filesystem::remove(t.blobFile("readme.txt")); },
       {"the blob of launcher-core 1 ", " is missing (HTTP 404)"}},
      {"a changed blob",
       [](OnlineVerify& t) {
         std::string const file = t.blobFile("bin/start");
         std::string bytes = readFile(file);
         // Changing one byte keeps the length, so a comparison of sizes passes and only the SHA-1
         // can show the change.
         bytes[0] = 'X';
         writeFile(file, bytes);
       },
       {"the blob of launcher-core 1 bin/start (raw) has the SHA-1 ", "(changed after publishing?)"}},
      {"a cut blob",
       [](OnlineVerify& t) {
         std::string const file = t.blobFile("lib/core.data", "lzma");
         // Drops the first ten bytes, so the length no longer agrees with the manifest.
         writeFile(file, readFile(file).substr(10));
       },
       {"lib/core.data (lzma) has ", " bytes, the manifest says "}},
      {"a missing release manifest",
       [](OnlineVerify& t) {
         std::optional<trovel::ProductManifest> const product =
             trovel::product::fromTrovelManifestContents(readFile(t.service + kPath));
         // The product manifest stays in place and still refers to the removed blob, so the check
         // gets one step further before it fails.
         std::filesystem::remove(t.service + "/" +
                                 publish::blobPath(product->at("launcher-core").at(0).manifest.sha1).toUnixyPath());
       },
       {"the release manifest of launcher-core 1 is missing (HTTP 404)", "--base-url"}},
  };
  for (FaultCase const& row : cases) {
    // The folder is emptied and published again for each row, so the damage of one row cannot show
    // in the next. The server keeps running on the same path, and the damage must come after
    // publishing, which would otherwise write the files anew.
    std::filesystem::remove_all(service);
    std::filesystem::create_directories(service);
    publishSample(address + "/");
    row.damage(*this);
    publish::VerifyReport const report = verify(address + kPath);
    EXPECT_FALSE(report.ok()) << row.name;
    for (std::string const& part : row.named)
      EXPECT_TRUE(mentions(report, part)) << row.name << ": " << part << "\n"
                                          << ::testing::PrintToString(report.problems);

    // The address is joined with "=" here and given as a separate argument in the test above, so
    // both spellings are covered.
    ProgramResult const run =
        runProgram({STONEWICK_PUBLISH, "verify", "--online", "--manifest-url=" + address + kPath});
    EXPECT_EQ(run.exitCode, 1) << row.name << "\n" << run.out << run.err;
  }
}

// The blobs lie in their usual place, but the manifest names them below /elsewhere/, where the
// server has nothing. The report must show the address that was tried and hint at the option that
// set it.
TEST_F(OnlineVerify, AWrongBaseAddressIsNamed) {
  publishSample(address + "/elsewhere/");
  publish::VerifyReport const report = verify(address + kPath);
  EXPECT_TRUE(mentions(report, address + "/elsewhere/objects/")) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(mentions(report, "is missing (HTTP 404); was it published with the right --base-url"))
      << ::testing::PrintToString(report.problems);
}

TEST_F(OnlineVerify, AMissingProductManifestIsNamed) {
  publishSample(address + "/");
  publish::VerifyReport const report = verify(address + "/v1/products/launcher/ffff/linux.json");
  // Exactly one problem: without the product manifest there are no releases or blobs to go on to.
  ASSERT_EQ(report.problems.size(), 1u) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(mentions(report, "the product manifest is missing (HTTP 404)")) << report.problems[0];
}

TEST_F(OnlineVerify, ChecksAServiceOverHttpsWithTheGivenAuthorities) {
  std::filesystem::create_directories(root / "certificates");
  std::optional<testing_support::TestCertificates> const certificates =
      testing_support::createTestCertificates(root / "certificates");
  ASSERT_TRUE(certificates);
  // A second server over the same folder, this time with a certificate; the plain one from SetUp
  // keeps running.
  update_service_test::ServerProcess secure;
  ASSERT_TRUE(secure.start({UPDATE_SERVICE, "--service", service, "--port", "0", "--cert", certificates->certFile,
                            "--key", certificates->keyFile},
                           root / "secure.log"));
  std::string const secureAddress = "https://127.0.0.1:" + std::to_string(secure.port());
  // Not publishSample, because that would put the plain HTTP address into manifestUrl.
  publish::ReleaseOptions release = options(source, "1");
  release.baseUrl = secureAddress;
  release.manifestUrl = secureAddress + kPath;
  publish(release);

  ProgramResult const trusted = runProgram({STONEWICK_PUBLISH, "verify", "--online", "--manifest-url",
                                            secureAddress + kPath, "--ca-file", certificates->caFile});
  EXPECT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
  // The same service without the authority's certificate must fail, which shows that the success
  // above came from --ca-file and not from a check that was left out.
  ProgramResult const untrusted =
      runProgram({STONEWICK_PUBLISH, "verify", "--online", "--manifest-url", secureAddress + kPath});
  EXPECT_EQ(untrusted.exitCode, 1) << untrusted.out;
  EXPECT_NE(untrusted.out.find("the product manifest cannot be fetched"), std::string::npos) << untrusted.out;
}

// A web server set up to answer every unknown path with its start page, as single-page sites
// and some hosting services do.
TEST_F(PublishTest, AnHtmlPageInPlaceOfAMissingFileIsNamed) {
  // Built on PublishTest directly, so no update service is started; the server in this process
  // answers instead.
  testing_support::HttpTestServer web;
  // A copy for the handler to capture by value, so the handler does not reach into the fixture
  // while it answers requests.
  std::string const folder = service;
  // The pattern matches every path, and neither branch sets an error status. A missing file thus
  // looks like a success, and only the content gives it away.
  web.routes().Get(".*", [folder](httplib::Request const& request, httplib::Response& response) {
    std::string const file = folder + request.path;
    if (std::filesystem::is_regular_file(file)) {
      response.set_content(readFile(file), "application/octet-stream");
    } else {
      response.set_content("<!DOCTYPE html>\n<html><body>Welcome!</body></html>\n", "text/html");
    }
  });
  ASSERT_TRUE(web.start());
  publish::ReleaseOptions release = options(source, "1");
  release.baseUrl = web.url("/");
  release.manifestUrl = web.url(kPath);
  publish(release);

  // One address to check and the message it must lead to. The second row asks for a product
  // manifest that was never published.
  struct Case {
    char const* name;
    std::string manifestUrl;
    char const* named;
  } const cases[] = {
      {"a missing blob", web.url(kPath), "the server answers an HTML page, not the blob of launcher-core 1 "},
      {"a missing product manifest", web.url("/v1/products/launcher/ffff/linux.json"),
       "the server answers an HTML page, not the product manifest"},
  };
  // Blobs are named by their content, so hashing the text of a sample file gives its path without
  // reading a manifest. It has to come after publishing, which stores the blob.
  std::filesystem::remove(folder + "/" +
                          publish::blobPath(trovel::SHA1::from_string("the sample release\n")).toUnixyPath());
  for (Case const& row : cases) {
    publish::OnlineVerifyOptions check;
    check.manifestUrl = row.manifestUrl;
    publish::VerifyReport const report = publish::verifyOnline(check);
    EXPECT_TRUE(mentions(report, row.named)) << row.name << "\n" << ::testing::PrintToString(report.problems);
  }
}

}  // namespace
}  // namespace publish_test
