// The world an end-to-end test runs the real programs in: a private network where the update
// service answers at the address compiled into the test bundles, a product service serving the
// product manifest there, a blob server for release manifests and files, a sandbox of
// temporary folders standing in for the user's home, data and temporary folders, and the
// running of a bundle's programs as child processes, waiting for every process they start.
//
// Not thread-safe: one test drives it from its own thread (the servers answer on theirs).
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/release_builder.h"
#include "support/temp_dir.h"
#include "trovel/manifests.h"

namespace e2e {

// Where the test bundles look for their product manifest: http://127.0.0.1:kServicePort +
// kProductManifestPath (compiled into both test bundles).
extern int const kServicePort;
extern char const* const kProductManifestPath;
std::string productManifestUrl();

// Moves this process into a network namespace of its own: loopback up and one interface that
// counts as a usable network, so the fixed service port is private to the test and any number
// of tests can use it at once. Returns why that was not possible, or nothing on success. Call
// from the test's main thread before any server starts; later calls return the first answer.
[[nodiscard]] std::optional<std::string> isolateNetwork();

// The network of a test: the private one of isolateNetwork(), or else the host's loopback, which
// needs a usable network interface on the host (ctest then runs the tests one at a time).
// Returns why the test cannot run, or nothing; `shared` becomes true on the host's loopback.
[[nodiscard]] std::optional<std::string> prepareNetwork(bool& shared);

// Makes this process the reaper of every orphan among its descendants, so that a new instance
// started by a bootstrap that has exited can still be waited for.
void becomeSubreaper();

// The text the product service serves for a manifest.
std::string manifestText(trovel::ProductManifest const& manifest);

// An HTTP server on 127.0.0.1:kServicePort answering the product manifest (404 until set) and
// its signature "<manifest>.sig" (404 unless set).
class ProductService {
 public:
  ProductService();
  ~ProductService();
  ProductService(ProductService const&) = delete;
  ProductService& operator=(ProductService const&) = delete;

  // False when the port cannot be bound.
  [[nodiscard]] bool start();
  void setManifest(trovel::ProductManifest const& manifest);
  // Answers the manifests in turn, one per request, starting again after the last (a service
  // whose copies disagree).
  void setManifests(std::vector<trovel::ProductManifest> const& manifests);
  // Answers 404 once `count` requests for the manifest were answered, so that a client that
  // asks without end still comes to an end.
  void answerAtMost(std::size_t count);
  // Serves exactly these bytes as the product manifest.
  void setManifestText(std::string text);
  // Serves `signature` as the manifest's signature; none: 404.
  void setSignature(std::optional<std::string> signature);
  // How many requests asked for the product manifest.
  [[nodiscard]] std::size_t manifestRequests() const;
  // How many requests asked for its signature.
  [[nodiscard]] std::size_t signatureRequests() const;
  // "<METHOD> <path>" of every request, in order.
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> manifests;                // guarded by `mutex`: answered in turn
  std::size_t answered = 0;                          // guarded by `mutex`
  std::size_t limit = static_cast<std::size_t>(-1);  // guarded by `mutex`
  std::optional<std::string> signature;              // guarded by `mutex`
  std::vector<std::string> received;                 // guarded by `mutex`
};

// A release of `folder` (every entry below it) published on `blobs` under `urlPath`, as the
// product manifest lists it: fully rolled out, named `version`.
// The release manifest's text goes to `manifestText` when given.
[[nodiscard]] trovel::Release publishRelease(testing_support::BlobServer& blobs, std::string const& folder,
                                             std::string const& version, std::string const& urlPath,
                                             std::string* manifestText = nullptr);

// How one run of a program and everything it started ended.
struct Outcome {
  int status = -1;         // the program's exit status; -1 when it did not exit normally
  std::vector<int> later;  // the exit statuses of the processes it left running, as they ended
  std::string out;         // standard output of all of them
  std::string err;         // standard error of all of them
};

// Temporary folders as the user's home, data and temporary folders, and a copy of a test
// bundle in a folder whose name has a blank.
class Sandbox {
 public:
  // Copies the bundle at `bundleSource`.
  explicit Sandbox(std::string const& bundleSource);

  // "NAME=value" entries added to the programs' environment (a display, say).
  std::vector<std::string> extraEnvironment;

  std::string const& root() const { return dir.path(); }
  std::string home() const { return dir / "home"; }
  std::string dataHome() const { return dir / "data"; }
  std::string temporary() const { return dir / "tmp"; }
  // The per-user data folder of the product, and what lies in it.
  std::string dataFolder() const { return dataHome() + "/stonewick"; }
  std::string launcherFolder() const { return dataFolder() + "/launcher"; }
  std::string bundle() const { return dir / "apps/Stonewick Launcher"; }
  std::string bootstrap() const { return bundle() + "/Contents/MacOS/launcher-bootstrap"; }
  std::string updater() const { return bundle() + "/Contents/Stonewick Updater.app/Contents/MacOS/nativeUpdater"; }
  std::string coreRecord() const { return dir / "core-record.json"; }

  // Installs `coreLibrary` as the launcher core with `version` in its ".version" file, as a
  // finished update leaves it.
  void installCore(std::string const& coreLibrary, std::string const& version) const;

  // Changes the environment of the programs started from now on: `name` set to `value`, or
  // left out for nullopt (also one of the sandbox's own, such as HOME).
  void setEnvironment(std::string const& name, std::optional<std::string> const& value);

  // Runs `program` with `arguments` in the sandbox's environment and waits for it and every
  // process it leaves running.
  [[nodiscard]] Outcome run(std::string const& program, std::vector<std::string> const& arguments) const;

  // The two halves of run(): start returns the process id (which also names the process group
  // it leads, as a shell's foreground job would), or -1; finish waits.
  [[nodiscard]] pid_t start(std::string const& program, std::vector<std::string> const& arguments) const;
  [[nodiscard]] Outcome finish(pid_t child) const;
  // What the started programs wrote to standard error so far.
  [[nodiscard]] std::string errorsSoFar() const;

 private:
  testing_support::TempDir dir;
  std::map<std::string, std::optional<std::string>> environmentChanges;
};

// Copies a folder tree, keeping permissions and links.
void copyTree(std::string const& from, std::string const& to);

// The problems of a log file: a line without the "[Severity: YYYY-MM-DD HH:MM:SS.uuuuuu:
// source(line)] " prefix, or a line that shows one of `privatePaths`. Empty when it is clean.
[[nodiscard]] std::vector<std::string> logProblems(std::string const& text,
                                                   std::vector<std::string> const& privatePaths);

bool exists(std::string const& file);

}  // namespace e2e
