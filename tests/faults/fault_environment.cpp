/*
 * Serves updates over HTTP on the loopback address with chosen faults, and runs the real updater
 * against them as a child process. A test builds a Tree, describeRelease turns it into blobs and a
 * manifest, and serveManifest, releaseOf and publishProduct link these up to the product address
 * handed to the Sandbox. The Sandbox spawns the updater in folders of its own, and RunningUpdater
 * drains its standard error, waits for signs of progress and collects the Outcome. FaultyService
 * answers from a table guarded by one mutex, which its response callbacks also take, while
 * ResettingService speaks raw sockets because it has to break connections itself.
 */
#include "fault_environment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "reflection/json.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace faults {

namespace fs = std::filesystem;

// There is no default label, so a compiler that checks enum switches can point out a fault added
// without a name. The final "?" is reached only by a value outside the enumeration.
char const* faultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "None";
    case Fault::Truncate:
      return "Truncate";
    case Fault::Reset:
      return "Reset";
    case Fault::FlipByte:
      return "FlipByte";
    case Fault::Status500:
      return "Status500";
    case Fault::Status404:
      return "Status404";
    case Fault::OneBytePerSecond:
      return "OneBytePerSecond";
    case Fault::Endless:
      return "Endless";
    case Fault::GzipEncoded:
      return "GzipEncoded";
    case Fault::RedirectLoop:
      return "RedirectLoop";
  }
  return "?";
}

// --- FaultyService -----------------------------------------------------------------------

FaultyService::FaultyService() {
  // One catch-all route, so the table of documents alone decides what exists, and documents can be
  // added or changed while the server runs.
  server.routes().Get(R"(/.*)", [this](httplib::Request const& request, httplib::Response& response) {
    answer(request.path, response);
  });
}

FaultyService::~FaultyService() {
  {
    // The flag is set under the mutex so that a callback about to wait in rest() cannot miss it.
    // Responses that are sleeping then wake and give up, instead of holding the server's shutdown
    // for the rest of their pause.
    std::lock_guard lock(mutex);
    stopping = true;
  }
  stopped.notify_all();
}

bool FaultyService::start() { return server.start(); }

void FaultyService::put(std::string const& urlPath, std::string body, Fault fault) {
  std::lock_guard lock(mutex);
  // Replaces body and fault together, so a fault set earlier for this path is gone. A response
  // already under way keeps the old body through its shared pointer.
  documents[urlPath] = Document{std::make_shared<std::string const>(std::move(body)), fault};
}

void FaultyService::setFault(std::string const& urlPath, Fault fault) {
  std::lock_guard lock(mutex);
  auto const found = documents.find(urlPath);
  // An unknown path fails the test, so a mistyped address cannot pass for a fault that was
  // injected.
  ASSERT_NE(found, documents.end()) << urlPath;
  found->second.fault = fault;
}

// Applies to answers that begin afterwards, since answer() copies both values when a request
// arrives. Zero bytes means the body goes out in one piece.
void FaultyService::pace(std::size_t bytes, std::chrono::microseconds pause) {
  std::lock_guard lock(mutex);
  paceBytes = bytes;
  pacePause = pause;
}

void FaultyService::ignoreRanges(bool ignore) {
  std::lock_guard lock(mutex);
  rangesIgnored = ignore;
}

void FaultyService::count(std::string const& urlPath, std::size_t bytes) {
  std::lock_guard lock(mutex);
  sent[urlPath] += bytes;
}

// Sums over all paths that begin with the prefix, so "/blobs/" gives the traffic of all blobs.
// Only documents served with Fault::None are counted, each piece just before it is written.
std::uint64_t FaultyService::bytesSent(std::string_view prefix) const {
  std::lock_guard lock(mutex);
  std::uint64_t total = 0;
  for (auto const& [urlPath, bytes] : sent) {
    if (urlPath.rfind(prefix, 0) == 0) total += bytes;
  }
  return total;
}

// Returns true if the pause ran its full length and false if the service is stopping, which
// callbacks pass on to end their response. The mutex is released while waiting, and a pause of
// zero still checks the flag.
bool FaultyService::rest(std::chrono::microseconds pause) {
  std::unique_lock lock(mutex);
  return !stopped.wait_for(lock, pause, [this] { return stopping; });
}

void FaultyService::answer(std::string const& urlPath, httplib::Response& response) {
  Document document;
  std::size_t bytes = 0;
  std::chrono::microseconds pause{0};
  bool ignored = false;
  {
    // Everything needed is copied in this block and the lock released, because count(), rest() and
    // the redirect counter lock the same mutex, which is not recursive.
    std::lock_guard lock(mutex);
    auto const found = documents.find(urlPath);
    if (found == documents.end()) {
      response.status = 404;
      return;
    }
    document = found->second;
    bytes = paceBytes;
    pause = pacePause;
    ignored = rangesIgnored;
  }
  std::shared_ptr<std::string const> const body = document.body;
  char const* const type = "application/octet-stream";
  if (document.fault == Fault::RedirectLoop) {
    std::lock_guard lock(mutex);
    // Each redirect points back at the same address. With a bound of 3, three requests would be
    // redirected and the fourth answered with 404, so even a client that follows without limit
    // comes to an end.
    if (redirects[urlPath]++ >= kRedirectBound) {
      response.status = 404;
    } else {
      response.set_redirect(server.url(urlPath), 302);
    }
    return;
  }

  switch (document.fault) {
    case Fault::None: {
      std::size_t const piece = bytes == 0 ? body->size() : bytes;
      if (ignored) {
        // Without a length the HTTP library cannot cut the body to the asked range.
        response.status = 200;
        response.set_chunked_content_provider(
            type, [this, urlPath, body, piece, pause](std::size_t offset, httplib::DataSink& sink) {
              // The offset is the number of body bytes sent so far. A body of 10 bytes in pieces
              // of 4 goes out as 4, 4 and 2, and the call at offset 10 finishes the response.
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              std::size_t const length = std::min(piece, body->size() - offset);
              count(urlPath, length);
              return sink.write(body->data() + offset, length) && rest(pause);
            });
        return;
      }
      // The library asks for the range requested, or for the whole body.
      response.set_content_provider(
          body->size(), type,
          [this, urlPath, body, piece, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The length is what remains of the requested range, and the library calls again until
            // it is used up. Sending less than asked is what makes pacing work: a remainder of 10
            // with pieces of 4 takes three calls.
            std::size_t const n = std::min(piece, length);
            count(urlPath, n);
            return sink.write(body->data() + offset, n) && rest(pause);
          });
      return;
    }
    case Fault::Reset:
      // This service cannot break a connection that way, so asking for it is a mistake in the test
      // and is reported as one.
      ADD_FAILURE() << "a reset is the ResettingService's fault";
      response.status = 500;
      return;
    case Fault::Truncate:
      response.set_content_provider(body->size(), type,
                                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The header announces the full size, but only the first
                                      // half is sent. For 10 bytes the first call writes 5, and
                                      // the next, at offset 5, returns false. A body of one byte
                                      // has a half of 0, so nothing of it is sent.
                                      std::size_t const half = body->size() / 2;
                                      // Giving up makes the server drop the connection.
                                      return offset < half && sink.write(body->data() + offset, half - offset);
                                    });
      return;
    case Fault::FlipByte: {
      // Changes one bit of the middle byte and keeps the length, so the size still matches and
      // only a hash can tell. In a body of 5 bytes it is the byte at index 2. An empty body stays
      // as it is.
      std::string changed = *body;
      if (!changed.empty()) changed[changed.size() / 2] ^= 0x20;
      response.set_content(changed, type);
      return;
    }
    case Fault::Status500:
      response.status = 500;
      response.set_content("failure", "text/plain");
      return;
    case Fault::Status404:
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    case Fault::OneBytePerSecond:
      response.set_chunked_content_provider(type, [this, body](std::size_t offset, httplib::DataSink& sink) {
        // The bound ends the response even if the client never gives up. Past the end of the body
        // it keeps sending dots, and since the response is chunked, the client is told no length
        // that would reveal this.
        if (offset >= static_cast<std::size_t>(kSlowBound)) return false;
        char const byte = offset < body->size() ? (*body)[offset] : '.';
        return sink.write(&byte, 1) && rest(std::chrono::seconds(1));
      });
      return;
    case Fault::GzipEncoded:
      // The body is sent as it is and only labelled, so it has to be gzip data already, such as
      // gzipOfZeros makes.
      response.set_header("Content-Encoding", "gzip");
      response.set_content(*body, type);
      return;
    // Answered before the switch; the label is here to keep the list of cases complete.
    case Fault::RedirectLoop:
      return;
    case Fault::Endless: {
      auto const filler = std::make_shared<std::string const>(std::size_t{1} << 16, '.');
      response.set_chunked_content_provider(type, [this, body, filler](std::size_t offset, httplib::DataSink& sink) {
        // The rest of zero does not slow the stream; it only asks whether the service is stopping.
        if (offset >= kEndlessBound || !rest(std::chrono::microseconds(0))) return false;
        // The real body comes first, so the client receives valid contents before the filler that
        // follows without an announced end.
        if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
        return sink.write(filler->data(), filler->size());
      });
      return;
    }
  }
}

// --- ResettingService --------------------------------------------------------------------

ResettingService::~ResettingService() {
  // The thread is joinable only if start() succeeded. The byte in the pipe wakes its poll, and the
  // join has to come before the descriptors are closed, because the thread still uses them. A
  // connection being answered is finished first.
  if (thread.joinable()) {
    char const stop = 's';
    (void)!write(wake[1], &stop, 1);
    thread.join();
  }
  for (int fd : {listener, wake[0], wake[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool ResettingService::start() {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, so the kernel picks a free one and getsockname reads it back. If a
  // step fails, the descriptors opened until then are left for the destructor to close.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "the resetting service could not listen on 127.0.0.1: " << std::strerror(errno);
    return false;
  }
  // Set before the thread starts and not changed by it, which is why url() can read it without the
  // lock.
  port = ntohs(address.sin_port);
  thread = std::thread([this] { serve(); });
  return true;
}

void ResettingService::put(std::string const& urlPath, std::string body) {
  std::lock_guard lock(mutex);
  documents[urlPath] = std::move(body);
}

std::string ResettingService::url(std::string_view urlPath) const {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(urlPath);
}

// Requests for unknown paths are counted as well, so this tells what was asked for, not what was
// served.
std::size_t ResettingService::requestCount(std::string_view urlPath) const {
  std::lock_guard lock(mutex);
  auto const found = counts.find(urlPath);
  return found == counts.end() ? 0 : found->second;
}

void ResettingService::serve() {
  for (;;) {
    // Waits without a timeout for a connection or for the destructor's byte. Connections are
    // answered one after another on this thread, so a slow client holds up the next.
    pollfd ready[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accepting, so that a stop goes ahead of clients still in the queue.
    if (ready[1].revents != 0) return;
    int const connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) answer(connection);
  }
}

void ResettingService::answer(int connection) {
  // The request head; a client that sends none within a few seconds is dropped.
  std::string head;
  // Reads up to the blank line that ends the head, and gives up at 64 KiB so that an endless head
  // cannot grow without bound. The timeout applies to each wait, not to the head as a whole.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) break;
    char buffer[4096];
    ssize_t const got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t const start = head.find(' ');
  // The path lies between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, which
  // leaves "/a". A head without two spaces gives an empty path, which is counted and answered like
  // any other.
  std::size_t const end = start == std::string::npos ? start : head.find(' ', start + 1);
  std::string const urlPath = end == std::string::npos ? std::string() : head.substr(start + 1, end - start - 1);

  std::optional<std::string> body;
  {
    std::lock_guard lock(mutex);
    // Counted before anything is sent, so a client that has seen its connection break will find
    // its request in requestCount().
    ++counts[urlPath];
    auto const found = documents.find(urlPath);
    if (found != documents.end()) body = found->second;
  }
  std::string answer;
  if (body) {
    // The full length is announced but only half the body follows, so the client is still waiting
    // for data when the connection is reset.
    answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body->size()) +
        "\r\n\r\n" + body->substr(0, body->size() / 2);
  } else {
    answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  (void)!send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
  if (body) {
    // A lingering time of zero makes close() reset the connection instead of ending it.
    linger const abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(connection);
}

// --- trees -------------------------------------------------------------------------------

namespace {

void addParents(Tree& tree, std::string const& key) {
  // Adds a folder for each prefix that ends before a slash: "a/b/c" gives "a" and "a/b". Since
  // emplace leaves existing keys alone, a folder that is already there is kept.
  for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    Node folder;
    folder.kind = Node::Kind::Directory;
    tree.emplace(key.substr(0, slash), folder);
  }
}

trovel::Downloadable downloadable(std::string const& sha1, std::uint64_t size, std::string const& url) {
  trovel::Downloadable blob;
  blob.sha1 = sha1;
  blob.size = size;
  blob.url = url;
  return blob;
}

// The result depends on the writer's settings, so the manifest's hash and size have to be taken
// from this very text and not from a second rendering.
std::string jsonText(Json::Value const& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = " ";
  return Json::writeString(writer, value);
}

}  // namespace

void addFile(Tree& tree, std::string const& key, std::string contents, bool executable) {
  addParents(tree, key);
  Node file;
  file.contents = std::move(contents);
  file.executable = executable;
  // Replaces a node already stored under this key, so a test can start from one tree and change
  // single files of it.
  tree[key] = std::move(file);
}

void addDirectory(Tree& tree, std::string const& key) {
  addParents(tree, key);
  Node folder;
  folder.kind = Node::Kind::Directory;
  tree[key] = folder;
}

void addLink(Tree& tree, std::string const& key, std::string const& target) {
  addParents(tree, key);
  Node link;
  link.kind = Node::Kind::Link;
  link.target = target;
  tree[key] = link;
}

void writeTree(Tree const& tree, std::string const& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  ASSERT_FALSE(ec) << folder << ": " << ec.message();
  for (auto const& [key, node] : tree) {
    std::string const full = folder + "/" + key;
    // Makes each entry's parents itself, so a tree filled without the helpers above also works.
    // Creating a folder that already exists is not an error here.
    fs::create_directories(fs::path(full).parent_path(), ec);
    ASSERT_FALSE(ec) << full << ": " << ec.message();
    switch (node.kind) {
      case Node::Kind::Directory:
        fs::create_directory(full, ec);
        break;
      case Node::Kind::Link:
        fs::create_symlink(node.target, full, ec);
        break;
      case Node::Kind::File:
        testing_support::writeFile(full, node.contents);
        // Sets the mode explicitly, so that the umask of the test process has no influence on the
        // result.
        fs::permissions(full, node.executable ? fs::perms(0755) : fs::perms(0644), ec);
        break;
    }
    ASSERT_FALSE(ec) << full << ": " << ec.message();
  }
}

// The standard fixes the sequence of this generator, so the same size and seed give the same bytes
// in every run. Two trees can share an unchanged file just by using the same pair.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Repeats a few words, so it compresses well, unlike randomBytes. It is as reproducible as those
// bytes, and the last word is cut where the requested size ends.
std::string randomText(std::size_t size, unsigned seed) {
  static char const* const kWords[] = {"stone", "wick", "launcher", "update", "release", "folder",
                                       "blob",  "file", "staging",  "core",   "version", "link"};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[generator() % std::size(kWords)];
    text += generator() % 9 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

// Puts the blobs into the service as it describes them, so the release can be downloaded when this
// returns. Files with equal contents share one address, and describing them again clears a fault
// set on it; faults therefore belong after this call.
trovel::ReleaseManifest describeRelease(FaultyService& service, Tree const& tree, bool offerLzma) {
  trovel::ReleaseManifest manifest;
  for (auto const& [key, node] : tree) {
    trovel::SourceEntry entry;
    switch (node.kind) {
      case Node::Kind::Directory:
        entry.type = trovel::SourceType::Directory;
        break;
      case Node::Kind::Link:
        entry.type = trovel::SourceType::Link;
        entry.target = node.target;
        break;
      case Node::Kind::File: {
        entry.type = trovel::SourceType::File;
        entry.executable = node.executable;
        std::string const sha1 = testing_support::sha1Hex(node.contents);
        std::string const rawPath = "/blobs/" + sha1 + ".raw";
        entry.downloads["raw"] = downloadable(sha1, node.contents.size(), service.url(rawPath));
        service.put(rawPath, node.contents);
        if (offerLzma) {
          std::string packed = testing_support::lzmaCompress(node.contents);
          std::string const lzmaPath = "/blobs/" + sha1 + ".lzma";
          // Hash and size are those of the packed bytes, as they travel, while the path carries
          // the hash of the raw contents. Both forms of a file can thus be found from its contents
          // alone.
          entry.downloads["lzma"] =
              downloadable(testing_support::sha1Hex(packed), packed.size(), service.url(lzmaPath));
          service.put(lzmaPath, std::move(packed));
        }
        break;
      }
    }
    manifest.files[key] = entry;
  }
  return manifest;
}

testing_support::PublishedManifest serveManifest(FaultyService& service, trovel::ReleaseManifest const& manifest,
                                                 std::string const& manifestPath) {
  trovel::init();
  testing_support::PublishedManifest published;
  // Hash, size and served document all come from this one string. Serializing again for any of
  // them could give bytes that no longer match.
  published.text = jsonText(reflection::json::serialize(manifest));
  published.sha1 = testing_support::sha1Hex(published.text);
  published.url = service.url(manifestPath);
  service.put(manifestPath, published.text);
  return published;
}

trovel::Release releaseOf(testing_support::PublishedManifest const& manifest, std::string const& version) {
  trovel::Release release;
  release.availability.group = 0;
  release.availability.progress = 100;
  // Takes the address as it stands in the argument, so a test may point it at another server
  // first; hash and size still come from the text.
  release.manifest = downloadable(manifest.sha1, manifest.text.size(), manifest.url);
  release.version.name = version;
  release.version.released = "2026-12-21T08:00:00Z";
  return release;
}

std::string publishProduct(FaultyService& service, trovel::Release const& release) {
  trovel::init();
  // The path is fixed, so publishing again on the same service replaces the product, and an
  // updater started with the same address then sees the newer release.
  std::string const path = "/v1/products/launcher/0fa0175f0fa0175f0fa0175f0fa0175f0fa0175f/linux.json";
  trovel::ProductManifest const product{{"launcher-core-v2", {release}}};
  service.put(path, jsonText(reflection::json::serialize(product)));
  return service.url(path);
}

// --- running the updater -----------------------------------------------------------------

namespace {

// A process ended by a signal has no exit code and gives -1; finish() reports the signal
// separately.
int statusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

RunningUpdater::RunningUpdater(Sandbox const& sandbox_, pid_t pid_, int errorPipe_)
    : sandbox(sandbox_), pid(pid_), errorPipe(errorPipe_) {}

// Kills first, because finish() reads until the output ends and would otherwise wait for the
// updater to finish its work. This also reaps the child when a test leaves early on a failed
// assertion.
RunningUpdater::~RunningUpdater() {
  if (finished) return;
  kill();
  (void)finish();
}

// False means that the output has ended or cannot be read. A timeout or an interrupted call
// returns true, so callers have to check their own condition again rather than take true for new
// data.
bool RunningUpdater::readSome(int timeoutMs) {
  pollfd ready{errorPipe, POLLIN, 0};
  int const polled = poll(&ready, 1, timeoutMs);
  if (polled == 0 || (polled < 0 && errno == EINTR)) return true;
  if (polled < 0) return false;
  char buffer[4096];
  ssize_t const got = read(errorPipe, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  err.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Compares whole lines and goes through each only once: after "a" is found in "a\nb\n", the next
// call starts at "b". A last line without its newline does not match yet. There is no time limit;
// the wait ends when the output does.
bool RunningUpdater::waitForLine(std::string_view line) {
  for (;;) {
    for (std::size_t end = err.find('\n', scanned); end != std::string::npos; end = err.find('\n', scanned)) {
      bool const found = std::string_view(err).substr(scanned, end - scanned) == line;
      scanned = end + 1;
      if (found) return true;
    }
    if (!readSome(-1)) return false;
  }
}

// Reads the log afresh in each round. The short read in between serves as the delay and also
// empties the pipe, which the updater would block on once it is full.
bool RunningUpdater::waitForOperations(std::size_t count) {
  for (;;) {
    if (operationsLogged(contentsOf(sandbox.logFile()).value_or("")) >= count) return true;
    if (!readSome(1)) return false;
  }
}

bool RunningUpdater::waitForLog(std::string_view text) {
  for (;;) {
    if (contentsOf(sandbox.logFile()).value_or("").find(text) != std::string::npos) return true;
    if (!readSome(1)) return false;
  }
}

void RunningUpdater::pause(std::chrono::microseconds duration) {
  auto const until = std::chrono::steady_clock::now() + duration;
  // Reads during the pause for the same reason as the waits above. A read returns early when
  // output arrives, so the time left is worked out anew each round.
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    auto const left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    // Rounded up, so that a short pause still waits rather than spinning.
    if (!readSome(static_cast<int>((left + 999) / 1000))) {
      // The output ended: the process is gone, nothing is left to wait for.
      return;
    }
  }
}

void RunningUpdater::kill() {
  // Once finish() has reaped the child, the system may give its number to another process, which
  // must not receive the signal.
  if (!finished) ::kill(pid, SIGKILL);
}

// Unlike SIGKILL, this signal can be handled, so the process has the chance to end in its own way.
// Under a tracer it goes to the tracer, which is the process that was spawned.
void RunningUpdater::interrupt() {
  if (!finished) ::kill(pid, SIGINT);
}

Outcome RunningUpdater::finish() {
  Outcome outcome;
  if (finished) return outcome;
  // Reads to the end before waiting: a child blocked on a full pipe would never exit. The end
  // comes only when no process holds the writing side any more. A second call to finish() returns
  // an empty Outcome.
  while (readSome(-1)) {
  }
  close(errorPipe);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  finished = true;
  // Linux gives this value in KiB.
  outcome.maxResidentKiB = usage.ru_maxrss;
  outcome.status = statusOf(status);
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.out = contentsOf(sandbox.outFile()).value_or("");
  outcome.err = err;
  outcome.log = contentsOf(sandbox.logFile()).value_or("");
  // A sanitized updater that finds a fault exits with 1, which looks like a failed update.
  for (char const* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(err.find(report), std::string::npos) << "the updater reports a fault of its own:\n" << err;
  }
  return outcome;
}

Sandbox::Sandbox() {
  for (std::string const& folder : {home(), dataHome(), temporary(), bundle() + "/Contents/MacOS"}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Only an EXPECT, because the ASSERT macros return from the function, which they cannot do in
    // a constructor.
    EXPECT_FALSE(ec) << folder << ": " << ec.message();
  }
}

void Sandbox::install(Tree const& tree, std::string const& version, std::string const& folder) {
  std::error_code ec;
  // Clears the folder first, so nothing of an earlier installation is mixed in. The version file
  // is written apart from the tree and is therefore not among the tree's entries.
  fs::remove_all(folder, ec);
  ASSERT_FALSE(ec) << folder << ": " << ec.message();
  writeTree(tree, folder);
  testing_support::writeFile(folder + "/.version", version);
}

Outcome Sandbox::run(std::string const& productUrl, std::vector<std::string> const& extra,
                     std::vector<std::string> const& tracer) const {
  std::unique_ptr<RunningUpdater> running = start(productUrl, extra, tracer);
  // The reason is already recorded as a test failure by spawn(), so an empty Outcome is enough
  // here.
  if (!running) return Outcome{};
  return running->finish();
}

std::unique_ptr<RunningUpdater> Sandbox::start(std::string const& productUrl, std::vector<std::string> const& extra,
                                               std::vector<std::string> const& tracer) const {
  // What the bootstrap passes to the updater, then the test's own options.
  std::vector<std::string> storage{FAULT_UPDATER,
                                   "--nativePath",
                                   bundle(),
                                   "--nativeStartupPath",
                                   bundle() + "/Contents",
                                   "--nativeExecutable",
                                   bundle() + "/Contents/MacOS/launcher-bootstrap"};
  storage.insert(storage.end(), extra.begin(), extra.end());
  // Put in front of everything, so the tracer becomes the program that is started and the updater
  // with its options becomes the tracer's arguments.
  storage.insert(storage.begin(), tracer.begin(), tracer.end());
  return spawn(std::move(storage), productUrl, {}, !tracer.empty());
}

Outcome Sandbox::runBootstrap(std::string const& productUrl) const {
  std::string const program = bundle() + "/Contents/MacOS/launcher-bootstrap";
  std::error_code ec;
  // Copied only if none is there, so a second run uses the bootstrap as the first one left it.
  if (!fs::exists(program, ec)) {
    fs::copy_file(FAULT_BOOTSTRAP, program, ec);
    EXPECT_FALSE(ec) << program << ": " << ec.message();
  }
  // Removes the record of an earlier run, so that one found afterwards comes from this run.
  fs::remove(coreRecord(), ec);
  std::unique_ptr<RunningUpdater> running =
      spawn({program}, productUrl, {"STONEWICK_CORE_RECORD=" + coreRecord()}, false);
  if (!running) return Outcome{};
  return running->finish();
}

// Takes the arguments by value, because posix_spawn wants pointers to writable strings, and these
// must live until it returns.
std::unique_ptr<RunningUpdater> Sandbox::spawn(std::vector<std::string> storage, std::string const& productUrl,
                                               std::vector<std::string> const& extraVariables, bool traced) const {
  // The user's environment, reduced to what the updater reads, plus sanitizer options.
  std::vector<std::string> environment{
      "HOME=" + home(),   "XDG_DATA_HOME=" + dataHome(),       "TMPDIR=" + temporary(),
      "LANG=en_US.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin", "STONEWICK_FAULT_MANIFEST_URL=" + productUrl};
  bool leakOptionsSet = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    for (char const* kept : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
      if (variable.rfind(kept, 0) != 0) continue;
      // The leak check stops the process with ptrace, which it cannot do under a tracer.
      if (traced && variable.rfind("ASAN_OPTIONS=", 0) == 0) {
        // Appended at the end because a later option overrides an earlier one:
        // "ASAN_OPTIONS=verbosity=1" becomes "ASAN_OPTIONS=verbosity=1:detect_leaks=0".
        variable += ":detect_leaks=0";
        leakOptionsSet = true;
      }
      environment.push_back(variable);
    }
  }
  if (traced && !leakOptionsSet) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  environment.insert(environment.end(), extraVariables.begin(), extraVariables.end());
  std::vector<char*> envp;
  // The pointers are taken only after the last insertion, since a growing vector moves its strings
  // and would leave them dangling.
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // Used as a path without a search through PATH, so a tracer has to be given with its full path.
  std::string const program = storage.front();
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int errorPipe[2];
  // With close-on-exec neither end leaks into a child; the copy made for descriptor 2 does not
  // carry the flag. A stray writing end in some other process would keep the output from ever
  // ending.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  std::string const out = outFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Each run starts with an empty file, and appending keeps processes that open or share it from
  // overwriting one another.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
  pid_t child = 0;
  int const spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own writing end has to go, or readSome() would never see the end of the output.
  close(errorPipe[1]);
  // The error is the return value itself and not errno, which is why strerror gets it directly.
  if (spawned != 0) {
    close(errorPipe[0]);
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return nullptr;
  }
  return std::unique_ptr<RunningUpdater>(new RunningUpdater(*this, child, errorPipe[0]));
}

// --- inspecting what a run left ----------------------------------------------------------

std::string gzipOfZeros(std::size_t bytes, std::string const& tail) {
  z_stream stream{};
  // 15 + 16: a gzip header and trailer around the deflate data.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string const zeros(std::size_t{1} << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // Runs deflate until it leaves room in the buffer, which shows that it has taken all the input
  // and has no more output waiting for this call.
  auto feed = [&](char const* data, std::size_t size, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  // Feeds the same block of 1 MiB again and again, so a huge body needs little memory: 2.5 MiB
  // goes in as 1, 1 and 0.5.
  for (std::size_t left = bytes; left > 0;) {
    std::size_t const piece = std::min(left, zeros.size());
    feed(zeros.data(), piece, Z_NO_FLUSH);
    left -= piece;
  }
  // Must be called even for an empty tail, because finishing the stream is what writes the gzip
  // trailer.
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// Nothing means that the file could not be opened, while an empty file gives an empty string.
// Callers that do not care use value_or("").
std::optional<std::string> contentsOf(std::string const& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::size_t operationsLogged(std::string const& log) {
  std::size_t count = 0;
  // The bracket before the name and the parenthesis after it tie each match to a logged call, so
  // "] Mkdir(" counts while the bare word elsewhere in a message does not.
  for (char const* kind :
       {"] CopyFile(", "] DeleteFile(", "] Mklink(", "] Mkdir(", "] Rmdir(", "] SetPermissions(", "] Decompress("}) {
    for (std::size_t at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) ++count;
  }
  return count;
}

std::map<std::string, std::uintmax_t> fileSizes(std::string const& folder) {
  std::map<std::string, std::uintmax_t> sizes;
  std::error_code ec;
  // The overloads with an error code do not throw when the folder is missing or changes during the
  // walk; a missing folder gives an empty map.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The check for a regular file follows links, so links to files have to be ruled out
    // separately or their targets would be counted under the link's name.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      sizes[fs::relative(it->path(), folder, ec).string()] = it->file_size(ec);
    }
  }
  return sizes;
}

}  // namespace faults
