// update-service as a real child process on a free port, asked over real HTTP(S).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/connection.h"
#include "support/http_test_server.h"
#include "support/socket_options.h"
#include "support/temp_dir.h"
#include "tools/update-service/server_process.h"

namespace update_service_test {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Repeats 0123456789, so the byte at offset i is the digit i % 10. A body cut one byte too early
// or too late therefore differs from the expected slice.
std::string digits(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// A service folder with a 1000-byte blob, a manifest, links into and out of it and a secret
// beside it.
class UpdateService : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(folder + "/objects/ab");
    std::filesystem::create_directories(folder + "/v1/products");
    writeFile(folder + "/objects/ab/blob", content);
    writeFile(folder + "/v1/products/linux.json", "{}\n");
    writeFile(folder + "/empty", "");
    writeFile(dir / "secret.txt", "outside the service");
    // A relative target counts from the link's own folder, v1, so this one stays inside the
    // service.
    std::filesystem::create_symlink("../objects/ab/blob", folder + "/v1/inside-link");
    std::filesystem::create_symlink(dir / "secret.txt", folder + "/v1/outside-link");
    // Leads to the parent of the service folder, so /up/secret.txt names the secret without any
    // ".." in the path.
    std::filesystem::create_directory_symlink(dir.path(), folder + "/up");
  }

  // Starts the server on a free port; fails the test when it does not say where it listens.
  void start(std::vector<std::string> extra = {}) {
    // Port 0 lets the system choose a free port, so tests can run side by side; the number is
    // known only from the first line.
    std::vector<std::string> args = {UPDATE_SERVICE, "--service", folder, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed assertion leaves only this helper, which must return void for it. The log holds the
    // child's standard error, which says why it gave up.
    ASSERT_TRUE(server.start(args, log)) << readFile(log);
    ASSERT_GT(server.port(), 0) << server.firstLine();
  }

  // Needs a started server, since the port comes from its first line. Each call makes a new client
  // with a connection of its own.
  httplib::Client client() const { return httplib::Client("127.0.0.1", server.port()); }

  // Sends `request` as it is, without a client that might tidy its path, and returns the answer.
  std::string raw(std::string const& request) const {
    int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty when connecting or sending fails, which then fails the caller's comparison of
    // the status line.
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(socket, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Reads until the server closes the connection, so the request has to carry "Connection:
      // close"; on a connection kept alive this would go on waiting after the answer.
      for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    }
    ::close(socket);
    return answer;
  }

  // The order of these members matters: folder and log are initialised from dir, and destruction
  // runs in reverse, so the server is stopped while its folder and log file still have their
  // directory.
  TempDir dir;
  std::string folder = dir / "service";
  std::string log = dir / "requests.log";
  std::string const content = digits(1000);
  ServerProcess server;
};

TEST_F(UpdateService, SaysOnItsFirstLineWhereItListens) {
  start();
  EXPECT_EQ(server.firstLine(), "listening on http://127.0.0.1:" + std::to_string(server.port()));
  // Both servers run at once on the same folder, so port 0 has to give them different ports.
  ServerProcess second;
  ASSERT_TRUE(second.start({UPDATE_SERVICE, "--service", folder, "--port", "0"}, dir / "second.log"));
  EXPECT_NE(second.port(), server.port());
  // Stopped explicitly to check that SIGTERM leads to a normal exit with status 0; the destructor
  // would drop the status.
  EXPECT_EQ(second.stop(), 0);
}

// The first line comes before the server listens: a SIGTERM that arrives in between must still
// stop it.
TEST_F(UpdateService, AStopRightAfterItsFirstLineEndsIt) {
  // The moment between the line and the wait for signals is short, so one start could easily miss
  // it.
  for (int i = 0; i < 50; ++i) {
    ServerProcess quick;
    ASSERT_TRUE(quick.start({UPDATE_SERVICE, "--service", folder, "--port", "0"}, dir / "quick.log"));
    // A child ended by the signal itself, without handling it, gives -1 here and not 0.
    ASSERT_EQ(quick.stop(), 0) << "start " << i;
  }
}

// One request for the 1000-byte blob and its expected answer. The body is compared with
// content.substr(first, length), so a length of 0 stands for an empty body.
struct RangeCase {
  char const* range;  // the Range header; null for none
  int status;
  std::size_t first;         // of the body within the file
  std::size_t length;        // of the body
  char const* contentRange;  // null for none
};

// Offsets count from 0 and both ends are included, so the last byte is 999. "bytes=-5" asks for
// the last five, 1000 - 5 = 995 to 999; a suffix longer than the file gives all of it, still as
// 206. An end past the file is cut to 999, while a start at 1000 or later gets 416 with only the
// size. Two ranges in one header are answered with the whole file and 200.
RangeCase const kRanges[] = {
    {nullptr, 200, 0, 1000, nullptr},
    {"bytes=0-9", 206, 0, 10, "bytes 0-9/1000"},
    {"bytes=10-10", 206, 10, 1, "bytes 10-10/1000"},
    {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
    {"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
    {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
    {"bytes=995-2000", 206, 995, 5, "bytes 995-999/1000"},
    {"bytes=1000-1005", 416, 0, 0, "bytes */1000"},
    {"bytes=5000-", 416, 0, 0, "bytes */1000"},
    {"bytes=0-1,5-6", 200, 0, 1000, nullptr},
};

// A small blob goes out as two writes (head, then body); with Nagle's algorithm the second
// waits for the client's delayed ACK, some 40 ms per blob.
TEST_F(UpdateService, SendsWithoutDelayOnAcceptedConnections) {
  start();
  testing_support::Connection connection(server.port());
  ASSERT_TRUE(connection.ok());
  // An answered request proves that the server has accepted the connection, so its end exists when
  // it is looked up below.
  EXPECT_NE(connection.getHead("/empty").find("200 OK"), std::string::npos);
  // The option is set on the service's socket, in the other process; the client's socket serves to
  // find its counterpart there.
  std::optional<bool> const noDelay = testing_support::acceptedSocketNoDelay(server.processId(), connection.socket());
  ASSERT_TRUE(noDelay.has_value()) << "the service's end of the connection was not found";
  EXPECT_TRUE(*noDelay);
}

TEST_F(UpdateService, AnswersByteRanges) {
  start();
  httplib::Client http = client();
  for (RangeCase const& row : kRanges) {
    // A string must not be built from a null pointer, so the row without a header gets a name for
    // the failure messages.
    std::string const name = row.range ? row.range : "no range";
    httplib::Headers headers;
    if (row.range) headers.emplace("Range", row.range);
    httplib::Result const answer = http.Get("/objects/ab/blob", headers);
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->status, row.status) << name;
    EXPECT_EQ(answer->body, content.substr(row.first, row.length)) << name;
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(row.length)) << name;
    EXPECT_EQ(answer->get_header_value("Content-Range"), row.contentRange ? row.contentRange : "") << name;
    // A missing header and an empty one both read as "" above; the count tells them apart.
    EXPECT_EQ(answer->get_header_value_count("Content-Range"), row.contentRange ? 1u : 0u) << name;
  }
}

TEST_F(UpdateService, HeadGivesTheLengthWithoutTheBody) {
  start();
  httplib::Client http = client();
  // The manifest is "{}" and a newline, hence 3 bytes. The files without an extension get the
  // general binary type.
  struct Case {
    char const* path;
    char const* length;
    char const* type;
  } const cases[] = {
      {"/objects/ab/blob", "1000", "application/octet-stream"},
      {"/v1/products/linux.json", "3", "application/json"},
      {"/empty", "0", "application/octet-stream"},
  };
  for (Case const& row : cases) {
    // The range is sent to show that it has no effect on HEAD: the status stays 200 and the length
    // that of the whole file, not 206 with a length of 2.
    httplib::Result const answer = http.Head(row.path, {{"Range", "bytes=0-1"}});
    ASSERT_TRUE(answer) << row.path;
    EXPECT_EQ(answer->status, 200) << row.path;
    EXPECT_EQ(answer->get_header_value("Content-Length"), row.length) << row.path;
    EXPECT_EQ(answer->get_header_value("Content-Type"), row.type) << row.path;
    EXPECT_EQ(answer->body, "") << row.path;
  }
  // The body of the empty file is empty, with its length said.
  httplib::Result const empty = http.Get("/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
}

TEST_F(UpdateService, NeverServesOutsideItsFolder) {
  start();
  // Links are judged by where they lead: the one that stays inside is served, those that lead out
  // look like a missing file, and so do folders. Paths that climb out with ".." get 403 instead,
  // also when the dots are written as %2e or %2E.
  struct Case {
    char const* path;
    int status;
  } const cases[] = {
      {"/v1/inside-link", 200},
      {"/v1/outside-link", 404},
      {"/up/secret.txt", 404},
      {"/missing", 404},
      {"/objects", 404},
      {"/objects/", 404},
      {"/", 404},
      {"/../secret.txt", 403},
      {"/objects/../../secret.txt", 403},
      {"/%2e%2e/secret.txt", 403},
      {"/objects/%2E%2E/%2E%2E/secret.txt", 403},
  };
  for (Case const& row : cases) {
    std::string const answer =
        raw(std::string("GET ") + row.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // "HTTP/1.1 " has 9 characters and the status 3, so the first 12 hold both.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << row.path << "\n" << answer;
    // Checked apart from the status, since an error answer must not carry the secret's text
    // either.
    EXPECT_EQ(answer.find("outside the service"), std::string::npos) << row.path;
  }
}

TEST_F(UpdateService, LogsOneLinePerRequest) {
  start();
  httplib::Client http = client();
  // One connection: the line of a request is written once its answer is sent, so answers on
  // connections of their own (each on a server thread of its own) may log in any order.
  http.set_keep_alive(true);
  ASSERT_TRUE(http.Get("/objects/ab/blob", {{"Range", "bytes=0-9"}}));
  ASSERT_TRUE(http.Head("/v1/products/linux.json"));
  ASSERT_TRUE(http.Get("/missing"));
  http.stop();  // the server waits for open connections when it stops
  // The process has ended when this returns, so the log read below is complete.
  EXPECT_EQ(server.stop(), 0);

  std::vector<std::string> requests;
  std::istringstream lines(readFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[", 0) == 0) requests.push_back(line.substr(line.find("] ") + 2));
  }
  // The order is that of the requests, and a request without a Range header is logged with "-".
  EXPECT_EQ(requests, (std::vector<std::string>{"127.0.0.1 GET /objects/ab/blob 206 range bytes=0-9",
                                                "127.0.0.1 HEAD /v1/products/linux.json 200 range -",
                                                "127.0.0.1 GET /missing 404 range -"}));
}

TEST_F(UpdateService, ServesHttpsWithTheGivenCertificate) {
  TempDir certificates;
  std::optional<testing_support::TestCertificates> const files =
      testing_support::createTestCertificates(certificates.path());
  ASSERT_TRUE(files);
  start({"--cert", files->certFile, "--key", files->keyFile});
  EXPECT_EQ(server.firstLine(), "listening on https://127.0.0.1:" + std::to_string(server.port()));
  httplib::SSLClient https("127.0.0.1", server.port());
  // With verification on, the request fails unless the server presents a certificate that this
  // test's own authority vouches for.
  https.set_ca_cert_path(files->caFile.c_str());
  https.enable_server_certificate_verification(true);
  httplib::Result const answer = https.Get("/objects/ab/blob", {{"Range", "bytes=-3"}});
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 206);
  // "bytes=-3" is the last three of 1000 bytes, offsets 997 to 999.
  EXPECT_EQ(answer->body, content.substr(997));
}

TEST_F(UpdateService, HelpExplainsEveryOptionWithAnExample) {
  // The shell joins standard error to the pipe, so the help and any complaint end up in the same
  // text.
  std::FILE* pipe = ::popen((std::string(UPDATE_SERVICE) + " --help 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char buffer[4096];
  // Read to the end before pclose, which waits for the child; a child with more output than the
  // pipe holds could otherwise not finish.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) help.append(buffer, got);
  int const status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(help.rfind("usage: update-service --service DIR [--port N] [--cert FILE --key FILE]\n", 0), 0u) << help;
  for (char const* option : {"--service DIR ", "--port N ", "--cert FILE ", "--key FILE ", "--help "}) {
    std::size_t const at = help.find(std::string("\n  ") + option);
    ASSERT_NE(at, std::string::npos) << option << "\n" << help;
    // The match begins at the newline before the option, so the line starts at at + 1 and ends
    // before the next newline.
    std::string const line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
    // After the two spaces of indent, "--port N " takes 9 characters and ends before offset 11.
    // The explanation must start beyond offset 11, so at least two spaces set it off from the
    // option.
    EXPECT_GT(line.find_first_not_of(' ', 2 + std::strlen(option)), 2 + std::strlen(option)) << line;
  }
  EXPECT_NE(help.find("example:\n  update-service --service "), std::string::npos) << help;
}

TEST_F(UpdateService, RefusesAWrongStart) {
  // Status 2 stands for a wrong command line, 1 for a folder or certificate that cannot be used.
  struct Case {
    std::vector<std::string> args;
    int status;
    char const* message;
  } const cases[] = {
      {{"--port", "0"}, 2, "--service is needed"},
      {{"--service", folder, "--port", "70000"}, 2, "--port is a number from 0 to 65535"},
      {{"--service", folder, "--cert", "c.pem"}, 2, "--cert and --key go together"},
      {{"--service", folder, "--verbose"}, 2, "unknown argument \"--verbose\""},
      {{"--service", dir / "nowhere", "--port", "0"}, 1, "is not a folder"},
      {{"--service", folder + "/empty", "--port", "0"}, 1, "is not a folder"},
      {{"--service", folder, "--port", "0", "--cert", dir / "no.pem", "--key", dir / "no.key"},
       1,
       "cannot use the certificate"},
  };
  for (Case const& row : cases) {
    std::vector<std::string> args = {UPDATE_SERVICE};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ServerProcess refused;
    std::string const errors = dir / "refused.log";
    // False because the program ends without a line on standard output. It has not been reaped
    // yet, so the next call can still collect its own exit status.
    EXPECT_FALSE(refused.start(args, errors)) << ::testing::PrintToString(row.args);
    EXPECT_EQ(refused.stop(), row.status) << ::testing::PrintToString(row.args);
    // Read after the process was reaped, so the message is fully written.
    EXPECT_NE(readFile(errors).find(row.message), std::string::npos) << readFile(errors);
  }
}

}  // namespace
}  // namespace update_service_test
