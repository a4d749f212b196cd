#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>

extern char** environ;

namespace testing_support {

namespace {

// Runs a program with its output discarded; true when it exits with status 0.
bool run(std::vector<std::string> arguments) {
  // posix_spawnp wants a null-terminated array of mutable char pointers. They point into the
  // strings of `arguments`, which is taken by value and so stays alive until the child has been
  // waited for.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Looks the program up in PATH and reports failure through its return value, not through errno.
  // The file actions apply to the child only, so the test's own output is unaffected.
  int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Works in three steps that depend on each other: a self-signed CA, then a server key with a
// signing request, then the request signed by that CA. The && chain stops at the first failure,
// since each later step reads files from the earlier ones.
std::optional<TestCertificates> createTestCertificates(std::string const& folder) {
  TestCertificates files{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  std::string const caKey = folder + "/ca.key";
  std::string const request = folder + "/server.csr";
  std::string const extensions = folder + "/server.ext";
  {
    // The inner block closes the stream, and so flushes the file, before openssl reads it through
    // -extfile.
    std::ofstream out(extensions);
    out << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n";
  }
  bool const made = run({"openssl",
                         "req",
                         "-x509",
                         "-newkey",
                         "ec",
                         "-pkeyopt",
                         "ec_paramgen_curve:prime256v1",
                         "-nodes",
                         "-days",
                         "2",
                         "-subj",
                         "/CN=Stonewick Test CA",
                         "-addext",
                         "basicConstraints=critical,CA:TRUE",
                         "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign",
                         "-keyout",
                         caKey,
                         "-out",
                         files.caFile}) &&
                    run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", files.keyFile, "-out", request}) &&
                    run({"openssl", "x509", "-req", "-in", request, "-CA", files.caFile, "-CAkey", caKey,
                         "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", files.certFile});
  if (!made) {
    ADD_FAILURE() << "openssl could not make test certificates in " << folder;
    return std::nullopt;
  }
  return files;
}

HttpTestServer::HttpTestServer(Scheme scheme) : secure(scheme == Scheme::Https) {
  if (secure) {
    certificateDir = std::make_unique<TempDir>();
    // When creation fails, `certificates` keeps its empty paths. The SSL server built from them is
    // then not valid, and start() reports that.
    if (auto made = createTestCertificates(certificateDir->path())) certificates = *made;
  }
  setUp();
}

HttpTestServer::HttpTestServer(TestCertificates const& certificates_) : secure(true), certificates(certificates_) {
  setUp();
}

void HttpTestServer::setUp() {
  std::signal(SIGPIPE, SIG_IGN);
  if (secure)
    server = std::make_unique<httplib::SSLServer>(certificates.certFile.c_str(), certificates.keyFile.c_str());
  else
    server = std::make_unique<httplib::Server>();
  // httplib takes ownership of the queue returned here.
  server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // Without it a small answer written in two pieces waits for the client's delayed ACK.
  server->set_tcp_nodelay(true);
  // Idle connections close soon, so that stopping the server does not wait long for them.
  server->set_keep_alive_timeout(1);
  // Runs before routing, so requests that match no route are logged too. Returning Unhandled lets
  // the normal routing go on.
  server->set_pre_routing_handler([this](httplib::Request const& request, httplib::Response&) {
    std::lock_guard lock(mutex);
    received.push_back(request.method + " " + request.path);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

bool HttpTestServer::start() {
  if (!server->is_valid()) {
    ADD_FAILURE() << "the test server could not be set up (certificates: " << certificates.certFile << ")";
    return false;
  }
  // Binding happens on the calling thread, so the port is already known, and url() usable, before
  // the server thread exists.
  boundPort = server->bind_to_any_port("127.0.0.1");
  if (boundPort <= 0) {
    ADD_FAILURE() << "the test server could not bind 127.0.0.1";
    return false;
  }
  thread = std::thread([this] { server->listen_after_bind(); });
  // Generous, to end a broken run rather than hang it.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The thread may not have entered its accept loop yet; returning earlier would let a test go on
  // before the server is running.
  while (!server->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server->is_running()) {
    ADD_FAILURE() << "the test server did not start";
    return false;
  }
  return true;
}

HttpTestServer::~HttpTestServer() {
  // The thread exists only if start() got past binding; otherwise there is nothing to stop or
  // join.
  if (thread.joinable()) {
    server->stop();
    thread.join();
  }
}

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
}

std::vector<std::string> HttpTestServer::requests() const {
  std::lock_guard lock(mutex);
  return received;
}

std::size_t HttpTestServer::requestCount(std::string_view path) const {
  std::lock_guard lock(mutex);
  std::size_t count = 0;
  for (auto const& line : received) {
    // An entry such as "GET /a" has its first blank at 3, so the text from 4 on, "/a", is compared
    // as a whole. Cutting at the first blank keeps later blanks inside the path.
    auto const blank = line.find(' ');
    if (blank != std::string::npos && std::string_view(line).substr(blank + 1) == path) ++count;
  }
  return count;
}

}  // namespace testing_support
