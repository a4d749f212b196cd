// What the player is told when an update fails: the localized message first, then a sentence
// naming the cause, then where the log is. One row per kind of fault, each with its own
// sentence; and the log names the HTTP status of every failed request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

using testing_support::snapshotFolder;

// ServerDown and UntrustedCertificate swap the address of the release manifest, the two statuses
// and CorruptBlob spoil the download of one payload file, and ReadOnlyTarget leaves the network
// alone and blocks the installed folder instead.
enum class Kind { ServerDown, UntrustedCertificate, Status404, Status500, CorruptBlob, ReadOnlyTarget };

struct FailureCase {
  char const* name;
  Kind kind;
  char const* sentence;      // the cause, as the player reads it
  // Null where the failure is not a failed request, which turns the count of attempts off for that
  // row.
  char const* everyAttempt;  // a log line each of the four attempts leaves, if any
};

// Status 0 stands in the expected log line where no HTTP answer came at all. The corrupt blob is
// logged with 200, because its answer arrived complete and only the check of its contents failed.
FailureCase const kCases[] = {
    {"ServerDown", Kind::ServerDown,
     "The update server could not be reached (the connection was refused or broke off).",
     "NetQueue: Request failed with HTTP status 0: "},
    {"UntrustedCertificate", Kind::UntrustedCertificate, "The update server's certificate is not trusted.",
     "NetQueue: Request failed with HTTP status 0: "},
    {"Status404", Kind::Status404, "The update server answered with HTTP status 404.",
     "NetQueue: Request failed with HTTP status 404: "},
    {"Status500", Kind::Status500, "The update server answered with HTTP status 500.",
     "NetQueue: Request failed with HTTP status 500: "},
    {"CorruptBlob", Kind::CorruptBlob,
     "A downloaded file failed verification: it is not what the update server announced.",
     "NetQueue: Request failed with HTTP status 200: "},
    {"ReadOnlyTarget", Kind::ReadOnlyTarget, "The installation folder cannot be written (Read-only file system).",
     nullptr},
};

void PrintTo(FailureCase const& row, std::ostream* out) { *out << row.name; }

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t occurrences(std::string const& text, std::string const& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  // Binding to port 0 lets the kernel choose a free port. The socket never listens and is closed
  // again, so a connection to that port is refused. The result is 0 if the bind failed.
  int const fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Makes `folder` read-only, even for root, in a mount namespace of this process's own. Why
// that is not possible, or nothing.
std::optional<std::string> makeReadOnly(std::string const& folder) {
  if (geteuid() != 0) return std::string("a read-only bind mount needs root");
  // The order matters: first a namespace of our own, then private propagation so that no later
  // mount reaches the host, then the folder bound onto itself so that it is a mount point, and
  // only then the remount, because a plain bind ignores the read-only flag. The updater started
  // later inherits this namespace.
  if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return std::string("cannot bind-mount read-only: ") + std::strerror(errno);
  }
  return std::nullopt;
}

Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(20000, 41), true);
  addFile(tree, "data/old.txt", randomText(2000, 42));
  return tree;
}

// Shares no contents with the installed tree, so an update has to download both files. The payload
// is the one whose download the faults spoil.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(30000, 43), true);
  addFile(tree, "data/payload.bin", randomBytes(100000, 44));
  return tree;
}

class FailureMessage : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureMessage, NamesTheCauseAfterTheLocalizedTextAndSaysWhereTheLogIs) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  FailureCase const& row = GetParam();
  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  Sandbox::install(installedTree(), "1", sandbox.launcherFolder());
  // Comes after the installation, which could not write into the folder any more once it is
  // read-only.
  if (row.kind == Kind::ReadOnlyTarget) {
    if (auto const why = makeReadOnly(sandbox.launcherFolder())) GTEST_SKIP() << *why;
  }
  auto const before = snapshotFolder(sandbox.launcherFolder());

  Tree const published = publishedTree();
  // Only raw blobs are offered, so the payload has a single address and the updater cannot get
  // round the fault by fetching a compressed copy.
  trovel::ReleaseManifest release = describeRelease(service, published, false);
  std::string const payloadPath =
      "/blobs/" + testing_support::sha1Hex(published.at("data/payload.bin").contents) + ".raw";
  // The faults are set after describeRelease, because setFault fails the test for a path that has
  // not been put yet.
  if (row.kind == Kind::Status404) service.setFault(payloadPath, Fault::Status404);
  if (row.kind == Kind::Status500) service.setFault(payloadPath, Fault::Status500);
  if (row.kind == Kind::CorruptBlob) service.setFault(payloadPath, Fault::FlipByte);
  testing_support::PublishedManifest manifest = serveManifest(service, release, "/releases/2.json");

  testing_support::HttpTestServer secure(testing_support::HttpTestServer::Scheme::Https);
  std::string const manifestText = manifest.text;
  secure.routes().Get("/releases/2.json", [manifestText](httplib::Request const&, httplib::Response& response) {
    response.set_content(manifestText, "application/json");
  });
  if (row.kind == Kind::UntrustedCertificate) {
    ASSERT_TRUE(secure.start());
    // Text, hash and size stay those of the manifest served over plain HTTP, so the certificate is
    // the only thing wrong with this answer.
    manifest.url = secure.url("/releases/2.json");
  }
  if (row.kind == Kind::ServerDown)
    manifest.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/releases/2.json";
  // Published last, because the release carries whatever manifest address the rows above have
  // settled on.
  std::string const productUrl = publishProduct(service, releaseOf(manifest, "2"));

  Outcome const outcome = sandbox.run(productUrl);
  std::string const context = "standard error:\n" + outcome.err + "\nlog:\n" + outcome.log;

  EXPECT_EQ(outcome.status, 1) << context;
  // A failed update must leave the installed folder exactly as the snapshot found it.
  EXPECT_EQ(snapshotFolder(sandbox.launcherFolder()), before) << context;
  // Without a display the message box is its standard error line: title, then the text.
  std::string const message = "Stonewick Launcher: Unable to update the Stonewick Native Launcher.\n\n" +
                              std::string(row.sentence) + "\nDetails are in the log: " + sandbox.logFile() + "\n";
  EXPECT_NE(outcome.err.find(message), std::string::npos) << "expected:\n" << message << "\n" << context;
  EXPECT_NE(outcome.log.find("Cause of the failed update: " + std::string(row.sentence)), std::string::npos) << context;
  if (row.everyAttempt != nullptr) {
    EXPECT_EQ(occurrences(outcome.log, row.everyAttempt), 4u)
        << "the first try and three retries each log \"" << row.everyAttempt << "\"\n"
        << context;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureMessage, testing::ValuesIn(kCases),
                         [](testing::TestParamInfo<FailureCase> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
