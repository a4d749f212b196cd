// What the fault tests run the updater in: an update service on 127.0.0.1 that can misbehave
// on any document and slow every body down, release trees described in code and published on
// it, and a sandbox of temporary folders standing in for the user's home, data and temporary
// folders, in which the updater runs as a child process that a test may kill.
//
// The updater is fault_updater: the product's updater program (application/main_updater.cpp)
// built with a configuration that takes the product-manifest address from the environment.
//
// Not thread-safe, except FaultyService, whose documents and faults may be changed while it
// answers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_test_server.h"
#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"

namespace faults {

// How the service answers one document.
enum class Fault {
  None,
  Truncate,          // announces the whole length, sends half of it and closes the connection
  Reset,             // sends half of it and resets the connection (ResettingService only)
  FlipByte,          // the whole body with one byte changed
  Status500,         // "500 Internal Server Error"
  Status404,         // "404 Not Found"
  OneBytePerSecond,  // the body one byte per second, then more bytes at that pace, without end
  Endless,           // the body, then more bytes as fast as the connection takes them, without end
  GzipEncoded,       // the body as put (gzip data), labelled "Content-Encoding: gzip"
  RedirectLoop,      // "302 Found" back to the same address, kRedirectBound times, then 404
};

[[nodiscard]] char const* faultName(Fault fault);

// An HTTP server on 127.0.0.1 serving documents from memory, each with its fault. The bodies
// sent without end stop when the client hangs up, when the service is destroyed, or at a bound
// of their own (kEndlessBound bytes, kSlowBound seconds).
class FaultyService {
 public:
  static constexpr std::size_t kEndlessBound = std::size_t{256} << 20;
  static constexpr int kSlowBound = 120;
  static constexpr std::size_t kRedirectBound = 50;

  FaultyService();
  ~FaultyService();
  FaultyService(FaultyService const&) = delete;
  FaultyService& operator=(FaultyService const&) = delete;

  [[nodiscard]] bool start();
  void put(std::string const& urlPath, std::string body, Fault fault = Fault::None);
  // Changes the fault of a document already put.
  void setFault(std::string const& urlPath, Fault fault);
  // Every fault-free body goes out in pieces of `bytes`, with `pause` after each.
  void pace(std::size_t bytes, std::chrono::microseconds pause);
  // With `ignore`, a fault-free document asked for in part is answered whole with status 200,
  // as a server without range support does; by default the asked part comes with status 206.
  void ignoreRanges(bool ignore);
  // Body bytes of fault-free answers sent so far for paths starting with `prefix`.
  [[nodiscard]] std::uint64_t bytesSent(std::string_view prefix) const;

  [[nodiscard]] std::string url(std::string_view urlPath) const { return server.url(urlPath); }
  [[nodiscard]] std::size_t requestCount(std::string_view urlPath) const { return server.requestCount(urlPath); }
  [[nodiscard]] std::vector<std::string> requests() const { return server.requests(); }

 private:
  struct Document {
    std::shared_ptr<std::string const> body;
    Fault fault = Fault::None;
  };

  void answer(std::string const& urlPath, httplib::Response& response);
  // Counts `bytes` sent for `urlPath`.
  void count(std::string const& urlPath, std::size_t bytes);
  // Waits `pause` unless the service is being destroyed; false when it is.
  bool rest(std::chrono::microseconds pause);

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;                         // guarded by `mutex`
  std::map<std::string, Document> documents;     // guarded by `mutex`
  std::map<std::string, std::size_t> redirects;  // guarded by `mutex`: sent per document
  std::size_t paceBytes = 0;                     // guarded by `mutex`
  std::chrono::microseconds pacePause{0};        // guarded by `mutex`
  bool rangesIgnored = false;                    // guarded by `mutex`
  std::map<std::string, std::uint64_t> sent;     // guarded by `mutex`
  testing_support::HttpTestServer server;        // last: stopped before the rest goes
};

// A TCP server on 127.0.0.1 that answers every request for a document with its headers and half
// of its body and then resets the connection (RST), which an HTTP server library does not do on
// request. Other paths get a 404. Serves one connection at a time.
class ResettingService {
 public:
  ResettingService() = default;
  ~ResettingService();
  ResettingService(ResettingService const&) = delete;
  ResettingService& operator=(ResettingService const&) = delete;

  [[nodiscard]] bool start();
  void put(std::string const& urlPath, std::string body);
  [[nodiscard]] std::string url(std::string_view urlPath) const;
  [[nodiscard]] std::size_t requestCount(std::string_view urlPath) const;

 private:
  void serve();
  void answer(int connection);

  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // written to stop the thread
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::string, std::less<>> documents;  // guarded by `mutex`
  std::map<std::string, std::size_t, std::less<>> counts;     // guarded by `mutex`
};

// A release as a tree: every entry by its relative path ("a/b.txt"), directories included.
struct Node {
  enum class Kind { File, Directory, Link };
  Kind kind = Kind::File;
  std::string contents;  // File
  bool executable = false;
  std::string target;  // Link, as written
};
using Tree = std::map<std::string, Node>;

// These add the entry and every folder above it.
void addFile(Tree& tree, std::string const& key, std::string contents, bool executable = false);
void addDirectory(Tree& tree, std::string const& key);
void addLink(Tree& tree, std::string const& key, std::string const& target);

// Creates every entry of `tree` below `folder` (which may exist).
void writeTree(Tree const& tree, std::string const& folder);

// `size` bytes that do not compress, or text that does, from a generator seeded with `seed`.
[[nodiscard]] std::string randomBytes(std::size_t size, unsigned seed);
[[nodiscard]] std::string randomText(std::size_t size, unsigned seed);

// The release manifest of `tree`, its blobs put on `service` under "/blobs/<sha1>.raw" (and
// ".lzma" when `offerLzma`; the updater takes the smaller one).
[[nodiscard]] trovel::ReleaseManifest describeRelease(FaultyService& service, Tree const& tree, bool offerLzma);

// Serves `manifest` at `manifestPath` on `service`.
[[nodiscard]] testing_support::PublishedManifest serveManifest(FaultyService& service,
                                                               trovel::ReleaseManifest const& manifest,
                                                               std::string const& manifestPath);

// The launcher core's release `version` with that manifest, fully rolled out.
[[nodiscard]] trovel::Release releaseOf(testing_support::PublishedManifest const& manifest, std::string const& version);

// Serves a product manifest offering `release` as the launcher core; returns its address.
std::string publishProduct(FaultyService& service, trovel::Release const& release);

// How one run of the updater ended.
struct Outcome {
  int status = -1;          // exit status; -1 when it did not exit normally
  int signal = 0;           // the signal that ended it, 0 when it exited
  std::string out;          // standard output
  std::string err;          // standard error
  std::string log;          // its log file, as the run left it
  long maxResidentKiB = 0;  // the most memory it held at once
};

class Sandbox;

// A running updater whose standard error is read line by line.
class RunningUpdater {
 public:
  ~RunningUpdater();
  RunningUpdater(RunningUpdater const&) = delete;
  RunningUpdater& operator=(RunningUpdater const&) = delete;

  // Reads standard error until the line `line` arrives; false when it ended without one.
  [[nodiscard]] bool waitForLine(std::string_view line);
  // Watches its log until it shows `count` update operations started; false when the updater
  // ended first. Standard error is read meanwhile.
  [[nodiscard]] bool waitForOperations(std::size_t count);
  // Watches its log until a line holds `text`; false when the updater ended first.
  [[nodiscard]] bool waitForLog(std::string_view text);
  // Lets `duration` pass while reading standard error, so the updater never waits on it.
  void pause(std::chrono::microseconds duration);
  // SIGKILL now. The process may have ended already; finish() tells.
  void kill();
  // Ctrl-C (SIGINT) now.
  void interrupt();
  // Waits until it ended; a sanitizer report on its standard error fails the test.
  [[nodiscard]] Outcome finish();

 private:
  friend class Sandbox;
  RunningUpdater(Sandbox const& sandbox, pid_t pid, int errorPipe);
  // Appends what is there to read; false at the end of the output.
  bool readSome(int timeoutMs);

  Sandbox const& sandbox;
  pid_t pid;
  int errorPipe;
  std::string err;          // read so far
  std::size_t scanned = 0;  // of `err`, in lines already looked at
  bool finished = false;
};

class Sandbox {
 public:
  // Home, data and temporary folders and a bundle folder.
  Sandbox();

  // "NAME=value" entries added to the updater's environment (a display, say).
  std::vector<std::string> extraEnvironment;

  std::string const& root() const { return dir.path(); }
  std::string home() const { return dir / "home"; }
  std::string dataHome() const { return dir / "data"; }
  std::string temporary() const { return dir / "tmp"; }
  std::string bundle() const { return dir / "apps/Stonewick Launcher"; }
  // Where the updater puts things by default.
  std::string launcherFolder() const { return dataHome() + "/stonewick/launcher"; }
  std::string staging() const { return temporary() + "/StonewickLauncher/TrovelStaging"; }
  std::string logFile() const { return dataHome() + "/stonewick/launcher_updater_log.txt"; }

  // Replaces `folder` with `tree` and a ".version" file holding `version`.
  static void install(Tree const& tree, std::string const& version, std::string const& folder);

  // Runs the updater as the bootstrap starts it, with `extra` options after the bootstrap's,
  // against the product manifest at `productUrl`, and waits for it. With a `tracer` (a program
  // and its options), that program is started with the updater's command line after its own.
  [[nodiscard]] Outcome run(std::string const& productUrl, std::vector<std::string> const& extra = {},
                            std::vector<std::string> const& tracer = {}) const;
  // The same, without waiting. Null (and a test failure) when it cannot be started.
  [[nodiscard]] std::unique_ptr<RunningUpdater> start(std::string const& productUrl,
                                                      std::vector<std::string> const& extra = {},
                                                      std::vector<std::string> const& tracer = {}) const;

  // Starts the bootstrap (the product's, built like the updater) from the bundle as a player
  // does, against the product manifest at `productUrl`, and waits for it. The launcher core it
  // runs writes its record to coreRecord(); its log is bootstrapLog(). Outcome::log is the
  // updater's log.
  [[nodiscard]] Outcome runBootstrap(std::string const& productUrl) const;
  std::string coreRecord() const { return dir / "core-record.json"; }
  std::string bootstrapLog() const { return dataHome() + "/stonewick/launcher_log.txt"; }

 private:
  friend class RunningUpdater;
  std::string outFile() const { return dir / "run.out"; }
  // Starts `arguments` (the program first) in the user's environment reduced to what the
  // programs read, with `extraVariables` and the sanitizer options; `traced` when a tracer
  // leads the arguments.
  [[nodiscard]] std::unique_ptr<RunningUpdater> spawn(std::vector<std::string> arguments, std::string const& productUrl,
                                                      std::vector<std::string> const& extraVariables,
                                                      bool traced) const;

  testing_support::TempDir dir;
};

// The gzip form of `bytes` zero bytes followed by `tail`, made without holding the zeros.
[[nodiscard]] std::string gzipOfZeros(std::size_t bytes, std::string const& tail = {});

// The contents of `file`; nothing when it does not exist.
[[nodiscard]] std::optional<std::string> contentsOf(std::string const& file);

// How many update operations a log shows started ("CopyFile(", "Decompress(", ...).
[[nodiscard]] std::size_t operationsLogged(std::string const& log);

// The size of every regular file below `folder`, by relative path.
[[nodiscard]] std::map<std::string, std::uintmax_t> fileSizes(std::string const& folder);

}  // namespace faults
