/*
 * Builds the surroundings of an end-to-end test and judges what the programs leave behind. A test
 * settles the network first, since the HTTP servers and the spawned programs have to share one
 * namespace, then starts the product service and creates a sandbox. Programs are spawned with an
 * environment built from scratch and with their output sent to files in the sandbox, which are
 * read back once the processes have ended. The service's state is shared between the test's thread
 * and the server's threads under one mutex. The log checks at the end are plain text functions
 * that depend on none of this.
 */
#include "e2e_environment.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/network.h"
#include "reflection/json.h"
#include "support/network_namespace.h"

extern char** environ;

namespace e2e {

int const kServicePort = E2E_SERVICE_PORT;
char const* const kProductManifestPath = E2E_MANIFEST_PATH;

std::string productManifestUrl() { return "http://127.0.0.1:" + std::to_string(kServicePort) + kProductManifestPath; }

namespace {

std::string signaturePath() { return std::string(kProductManifestPath) + ".sig"; }

std::optional<std::string> enterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
  if (!testing_support::runIp({"link", "set", "lo", "up"}))
    return std::string("the ip tool could not bring the loopback up");
  // Programs ask whether some interface other than the loopback is up before they connect; a
  // virtual cable with both ends up answers yes. Its address is from a documentation range and
  // nothing is ever sent there.
  if (!testing_support::runIp({"link", "add", "e2e0", "type", "veth", "peer", "name", "e2e1"}) ||
      !testing_support::runIp({"addr", "add", "198.51.100.1/24", "dev", "e2e0"}) ||
      !testing_support::runIp({"link", "set", "e2e0", "up"}) ||
      !testing_support::runIp({"link", "set", "e2e1", "up"})) {
    return std::string("the ip tool could not set up a virtual interface");
  }
  // The carrier comes up asynchronously.
  if (!testing_support::waitUntilRunning("e2e0")) return std::string("the virtual interface did not come up");
  return std::nullopt;
}

std::string jsonText(Json::Value const& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return Json::writeString(writer, value);
}

}  // namespace

std::optional<std::string> isolateNetwork() {
  // The static makes the attempt happen once per process. A second unshare() would land in yet
  // another empty namespace, cut off from servers already listening in the first.
  static std::optional<std::string> const failure = enterPrivateNetwork();
  return failure;
}

std::optional<std::string> prepareNetwork(bool& shared) {
  shared = false;
  std::optional<std::string> const why = isolateNetwork();
  if (!why) return std::nullopt;
  if (!orvane::platform::hasNetworkAccess()) return *why + ", and the host has no usable network";
  shared = true;
  return std::nullopt;
}

// Without this, a process orphaned by its parent's exit would go to init or another reaper above,
// and the waitpid(-1) loop in Sandbox::finish() would not see it.
void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

// --- ProductService ----------------------------------------------------------------------

ProductService::ProductService() {
  // Without it a small answer written in two pieces waits for the client's delayed ACK.
  server.set_tcp_nodelay(true);
  // Runs on the server's threads, so the whole answer is worked out under the lock. The request is
  // recorded before a branch is chosen, so the counts include requests that end in 404. A
  // signature request with no signature set falls through to the path check below and gets its 404
  // there.
  server.Get(".*", [this](httplib::Request const& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    received.push_back("GET " + request.path);
    if (request.path == signaturePath() && signature) {
      response.set_content(*signature, "text/plain");
      return;
    }
    if (request.path != kProductManifestPath || manifests.empty() || answered >= limit) {
      response.status = 404;
      return;
    }
    // With two manifests, requests 0, 1, 2 get entries 0, 1, 0. The counter is not reset when the
    // manifests are replaced: after three answers, a new list of two begins at its entry 1.
    // Requests answered 404 do not advance it.
    response.set_content(manifests[answered++ % manifests.size()], "application/json");
  });
}

ProductService::~ProductService() {
  // stop() has to come first, because it makes listen_after_bind() return and join() would
  // otherwise wait forever. The thread is not joinable when start() was not called or could not
  // bind.
  server.stop();
  if (thread.joinable()) thread.join();
}

bool ProductService::start() {
  if (!server.bind_to_port("127.0.0.1", kServicePort)) return false;
  // The socket listens from the bind on, so connections wait in its backlog until the loop runs.
  thread = std::thread([this] { server.listen_after_bind(); });
  return true;
}

std::string manifestText(trovel::ProductManifest const& product) {
  return jsonText(reflection::json::serialize(product));
}

void ProductService::setManifest(trovel::ProductManifest const& product) { setManifests({product}); }

void ProductService::setManifestText(std::string text) {
  std::lock_guard lock(mutex);
  manifests = {std::move(text)};
}

void ProductService::setManifests(std::vector<trovel::ProductManifest> const& products) {
  std::vector<std::string> texts;
  // Serialized before the lock is taken, so requests are held up just for the move. The mutex is
  // not recursive, which is why setManifest() delegates here without locking.
  for (trovel::ProductManifest const& product : products) texts.push_back(manifestText(product));
  std::lock_guard lock(mutex);
  manifests = std::move(texts);
}

void ProductService::answerAtMost(std::size_t count) {
  std::lock_guard lock(mutex);
  // Compared with the total answered since the service was created, not since this call: after
  // three answers, a count of 3 turns the next manifest request into a 404 and a count of 5 allows
  // two more.
  limit = count;
}

void ProductService::setSignature(std::optional<std::string> text) {
  std::lock_guard lock(mutex);
  signature = std::move(text);
}

std::size_t ProductService::signatureRequests() const {
  std::lock_guard lock(mutex);
  // Compares whole entries, so a request for the ".sig" path is not counted as one for the
  // manifest, whose path is its beginning.
  return static_cast<std::size_t>(std::count(received.begin(), received.end(), "GET " + signaturePath()));
}

std::size_t ProductService::manifestRequests() const {
  std::lock_guard lock(mutex);
  return static_cast<std::size_t>(
      std::count(received.begin(), received.end(), std::string("GET ") + kProductManifestPath));
}

std::vector<std::string> ProductService::requests() const {
  std::lock_guard lock(mutex);
  return received;
}

trovel::Release publishRelease(testing_support::BlobServer& blobs, std::string const& folder,
                               std::string const& version, std::string const& urlPath, std::string* manifestText) {
  testing_support::ReleaseBuilder builder(blobs);
  builder.addFolder(folder);
  testing_support::PublishedManifest const published = builder.publish(urlPath);
  trovel::Release release;
  release.availability.group = 0;
  release.availability.progress = 100;
  // Digest, size and address describe the release manifest's own text, not the files it lists.
  release.manifest.sha1 = published.sha1;
  release.manifest.size = published.text.size();
  release.manifest.url = published.url;
  release.version.name = version;
  release.version.released = "2026-12-21T08:00:00Z";
  if (manifestText != nullptr) *manifestText = published.text;
  return release;
}

// --- Sandbox -----------------------------------------------------------------------------

void copyTree(std::string const& from, std::string const& to) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  // A failed create_directories() is not checked by itself; copy() overwrites `ec` and then fails
  // for want of the parent folder. ASSERT leaves just this function, so the caller carries on
  // after a failure.
  ASSERT_FALSE(ec) << "copying " << from << " to " << to << ": " << ec.message();
}

bool exists(std::string const& file) {
  struct stat st {};
  // lstat() looks at a link itself, so a dangling symbolic link counts as existing.
  return lstat(file.c_str(), &st) == 0;
}

Sandbox::Sandbox(std::string const& bundleSource) {
  for (std::string const& folder : {home(), dataHome(), temporary()}) EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  copyTree(bundleSource, bundle());
}

void Sandbox::installCore(std::string const& coreLibrary, std::string const& version) const {
  std::error_code ec;
  std::filesystem::create_directories(launcherFolder(), ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::copy_file(coreLibrary, launcherFolder() + "/liblauncher.so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  testing_support::writeFile(launcherFolder() + "/.version", version);
}

Outcome Sandbox::run(std::string const& program, std::vector<std::string> const& arguments) const {
  pid_t const child = start(program, arguments);
  // start() has already recorded the test failure; the default Outcome carries status -1, and
  // nothing is waited for.
  if (child < 0) return Outcome{};
  return finish(child);
}

void Sandbox::setEnvironment(std::string const& name, std::optional<std::string> const& value) {
  // nullopt is stored rather than erased, because start() needs the entry to override its own
  // default.
  environmentChanges[name] = value;
}

pid_t Sandbox::start(std::string const& program, std::vector<std::string> const& arguments) const {
  // The user's environment, reduced to what the programs read, plus sanitizer options.
  std::map<std::string, std::optional<std::string>> variables{{"HOME", home()},
                                                              {"XDG_DATA_HOME", dataHome()},
                                                              {"TMPDIR", temporary()},
                                                              {"LANG", "en_US.UTF-8"},
                                                              {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                                              {"STONEWICK_CORE_RECORD", coreRecord()}};
  // Applied over the defaults, so the change wins: LANG set to nullopt replaces "en_US.UTF-8" with
  // no value, and the loop below then leaves LANG out.
  for (auto const& [name, value] : environmentChanges) variables[name] = value;
  std::vector<std::string> environment;
  for (auto const& [name, value] : variables) {
    if (value) environment.push_back(name + "=" + *value);
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string const variable = *entry;
    for (char const* kept : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
      if (variable.rfind(kept, 0) == 0) environment.push_back(variable);
    }
  }
  // Appended as they are, without replacing an entry of the same name; setEnvironment() is the way
  // to replace one.
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, so nothing may be added to it from here
  // until the spawn; a reallocation would leave them dangling. The same holds for `storage` and
  // `argv`.
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::vector<std::string> storage{program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::string const outFile = dir / "run.out";
  std::string const errFile = dir / "run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Each start empties both files, so a second start before finish() discards what the first
  // program wrote. Append mode puts every write at the current end of the file, whichever process
  // makes it.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The group set above is ignored without this flag. Group 0 means that the child's own process
  // id becomes its group id.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t child = 0;
  // posix_spawn() returns the error number instead of setting errno, and takes the path as given,
  // without searching PATH.
  int const spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return -1;
  }
  return child;
}

Outcome Sandbox::finish(pid_t child) const {
  Outcome outcome;
  // A process ended by a signal has no exit status and is reported as -1.
  auto statusOf = [](int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; };
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = statusOf(status);
  // Whatever it left running (a new instance after an update) ends up as this process's child.
  while (true) {
    // Blocks until some child ends, and fails with ECHILD once none is left, which ends the loop.
    // It reaps every child of the test process, including one from another start(). For a
    // bootstrap that exits with 0 and leaves a new instance that also exits with 0, `status` is 0
    // and `later` is {0}.
    pid_t const ended = waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;
    outcome.later.push_back(statusOf(status));
  }
  // Read after the last process has ended, so that late output is included.
  outcome.out = testing_support::readFile(dir / "run.out");
  outcome.err = errorsSoFar();
  return outcome;
}

std::string Sandbox::errorsSoFar() const { return testing_support::readFile(dir / "run.err"); }

// --- log checks --------------------------------------------------------------------------

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count) {
  // A range past the end is a mismatch rather than an error. A count of 0 within the text returns
  // true, so callers have to rule out empty numbers themselves.
  if (at + count > text.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[at + i]))) return false;
  }
  return true;
}

// "[Severity: YYYY-MM-DD HH:MM:SS.uuuuuu: source(line)] "
bool hasPrefix(std::string_view line) {
  // Index of the next unread character. substr() throws when its start lies past the end, so the
  // order of the timestamp checks matters: each digits() that succeeds proves that the position
  // after it is within the line.
  std::size_t at = 0;
  if (line.empty() || line[at++] != '[') return false;
  bool severity = false;
  for (std::string_view name : {"Info", "Warning", "Error", "Fatal"}) {
    if (line.substr(at, name.size() + 2) == std::string(name) + ": ") {
      at += name.size() + 2;
      severity = true;
      break;
    }
  }
  if (!severity) return false;
  // 2026-12-21 08:00:00.123456
  if (!digits(line, at, 4) || line.substr(at + 4, 1) != "-" || !digits(line, at + 5, 2) ||
      line.substr(at + 7, 1) != "-" || !digits(line, at + 8, 2) || line.substr(at + 10, 1) != " " ||
      !digits(line, at + 11, 2) || line.substr(at + 13, 1) != ":" || !digits(line, at + 14, 2) ||
      line.substr(at + 16, 1) != ":" || !digits(line, at + 17, 2) || line.substr(at + 19, 1) != "." ||
      !digits(line, at + 20, 6) || line.substr(at + 26, 2) != ": ") {
    return false;
  }
  // The timestamp takes 26 characters and ": " two more. After "[Info: " `at` is 7, so the source
  // begins at 35.
  at += 28;
  std::size_t const open = line.find('(', at);
  if (open == std::string_view::npos || open == at) return false;
  std::size_t const close = line.find(")] ", open);
  // "()" is refused here because digits() would accept zero characters. For "main.cpp(42)] "
  // `close` is `open` + 3, and the two characters between them are checked.
  if (close == std::string_view::npos || close == open + 1) return false;
  return digits(line, open + 1, close - open - 1);
}

}  // namespace

std::vector<std::string> logProblems(std::string const& text, std::vector<std::string> const& privatePaths) {
  std::vector<std::string> problems;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string const line = text.substr(start, end - start);
    if (!hasPrefix(line)) problems.push_back("no prefix: " + line);
    for (std::string const& privatePath : privatePaths) {
      if (line.find(privatePath) != std::string::npos) problems.push_back("shows " + privatePath + ": " + line);
    }
    // Steps over the newline, so a final one adds no empty line to check: for "a\n" `start`
    // becomes 2, the size, and the loop ends. An empty line in the middle is reported as having no
    // prefix.
    start = end + 1;
  }
  return problems;
}

}  // namespace e2e
