// update-service: serves a folder over HTTP (or HTTPS) on 127.0.0.1 for local tries of the
// update engine. GET and HEAD with content lengths and byte ranges; one log line per request
// on standard error. The first line on standard output says where it listens.
//
//   update-service --service DIR [--port N] [--cert FILE --key FILE]
//   update-service --help
//
// A development tool, not a production server: any static HTTPS server serves a real
// update-service folder.
#include <httplib.h>
#include <signal.h>

#include <date/date.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "tools/update-service/static_folder.h"

namespace {

namespace fs_ = orvane::filesystem;

constexpr std::size_t kChunk = 64 * 1024;

char const kUsage[] = "usage: update-service --service DIR [--port N] [--cert FILE --key FILE]\n";

char const kHelp[] =
    "usage: update-service --service DIR [--port N] [--cert FILE --key FILE]\n"
    "\n"
    "Serves a service folder made by stonewick-publish on 127.0.0.1, for local tries of updates: GET\n"
    "and HEAD, byte ranges, one log line per request on standard error. Its first line on standard\n"
    "output says where it listens. Stops on Ctrl-C or SIGTERM. Not a production server: any static\n"
    "HTTPS server serves a real service folder.\n"
    "Exit status: 0 stopped, 1 cannot serve, 2 wrong command line.\n"
    "\n"
    "options:\n"
    "  --service DIR     the service folder to serve\n"
    "  --port N          the port on 127.0.0.1, 0 to 65535 (default 0: any free port)\n"
    "  --cert FILE       serve HTTPS with this PEM certificate (goes with --key)\n"
    "  --key FILE        the PEM private key of --cert\n"
    "  --help            this text\n"
    "\n"
    "example:\n"
    "  update-service --service service --port 8080\n";

struct Options {
  std::string service;
  int port = 0;
  std::string cert;
  std::string key;
};

// False (with a message on standard error) when the command line is wrong.
bool parse(std::vector<std::string> const& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string const& name = args[i];
    if (name != "--service" && name != "--port" && name != "--cert" && name != "--key") {
      std::cerr << "update-service: unknown argument \"" << name << "\"\n" << kUsage;
      return false;
    }
    if (i + 1 >= args.size()) {
      std::cerr << "update-service: " << name << " needs a value\n" << kUsage;
      return false;
    }
    std::string const& value = args[++i];
    if (name == "--service") {
      options.service = value;
    } else if (name == "--cert") {
      options.cert = value;
    } else if (name == "--key") {
      options.key = value;
    } else {
      auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (value.empty() || error != std::errc() || end != value.data() + value.size() || options.port < 0 ||
          options.port > 65535) {
        std::cerr << "update-service: --port is a number from 0 to 65535\n";
        return false;
      }
    }
  }
  if (options.service.empty()) {
    std::cerr << "update-service: --service is needed\n" << kUsage;
    return false;
  }
  if (options.cert.empty() != options.key.empty()) {
    std::cerr << "update-service: --cert and --key go together\n";
    return false;
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void serveFile(update_service::StaticFolder const& folder, httplib::Request const& request,
               httplib::Response& response) {
  // cpp-httplib 0.11 answers ranges itself, wrongly at the edges (a range past the end gets a
  // 206 with a length the file does not have). The ranges are answered here instead, and the
  // parsed ones taken from the request so that the library leaves the answer alone. The
  // request object is not const itself; only the handler's view of it is.
  std::vector<std::pair<long long, long long>> ranges;
  for (auto const& [first, last] : request.ranges) ranges.emplace_back(first, last);
  const_cast<httplib::Request&>(request).ranges.clear();

  update_service::Resolution const found = folder.resolve(request.path);
  if (found.status != 200) {
    response.status = found.status;
    response.set_content(found.status == 403 ? "forbidden\n" : "not found\n", "text/plain");
    return;
  }
  std::shared_ptr<std::FILE> file(std::fopen(found.file.toUnixyPath().c_str(), "rb"), FileCloser());
  if (!file) {
    response.status = 404;
    response.set_content("not found\n", "text/plain");
    return;
  }
  // A HEAD answer describes the whole file; ranges belong to GET only.
  bool const head = request.method == "HEAD";
  update_service::RangeAnswer const answer =
      update_service::answerRanges(head ? decltype(ranges){} : ranges, found.size);
  std::string const total = std::to_string(found.size);
  if (!head) response.set_header("Accept-Ranges", "bytes");
  response.status = answer.status;
  if (answer.status == 416) {
    response.set_header("Content-Range", "bytes */" + total);
    return;
  }
  if (answer.status == 206) {
    response.set_header("Content-Range", "bytes " + std::to_string(answer.first) + "-" +
                                             std::to_string(answer.first + answer.length - 1) + "/" + total);
  }
  if (answer.length == 0) {
    // The library would take a provider of length 0 for one of unknown length.
    response.set_content(std::string(), update_service::contentType(found.file));
    return;
  }
  std::uint64_t const start = answer.first;
  response.set_content_provider(static_cast<std::size_t>(answer.length), update_service::contentType(found.file),
                                [file, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  std::vector<char> buffer(std::min(length, kChunk));
                                  if (fseeko(file.get(), static_cast<off_t>(start + offset), SEEK_SET) != 0)
                                    return false;
                                  std::size_t const read = std::fread(buffer.data(), 1, buffer.size(), file.get());
                                  if (read == 0) return false;
                                  return sink.write(buffer.data(), read);
                                });
}

std::mutex logMutex;

void logRequest(httplib::Request const& request, httplib::Response const& response) {
  std::string const range = request.has_header("Range") ? request.get_header_value("Range") : "-";
  std::string const when =
      date::format("%F %T", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::lock_guard<std::mutex> guard(logMutex);
  std::cerr << "[" << when << "] " << request.remote_addr << " " << request.method << " " << request.path << " "
            << response.status << " range " << range << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> const args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end() ||
      std::find(args.begin(), args.end(), "-h") != args.end()) {
    std::cout << kHelp;
    return 0;
  }
  Options options;
  if (!parse(args, options)) return 2;

  fs_::posix_filesystem fs;
  std::error_code ec;
  fs_::path const root =
      fs.canonical(fs.absolute_path(fs_::path::fromUnixyPath(options.service), fs.getcwd(ec), ec), ec);
  if (ec || fs.status(root, ec).type != fs_::file_type::directory) {
    std::cerr << "update-service: " << options.service << " is not a folder\n";
    return 1;
  }
  update_service::StaticFolder const folder(fs, root);

  // Signals are taken by one waiting thread, which stops the server; the server's own threads
  // inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  bool const secure = !options.cert.empty();
  std::unique_ptr<httplib::Server> server;
  if (secure) {
    auto tls = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
    if (!tls->is_valid()) {
      std::cerr << "update-service: cannot use the certificate " << options.cert << " and key " << options.key << "\n";
      return 1;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->Get(".*", [&folder](httplib::Request const& request, httplib::Response& response) {
    serveFile(folder, request, response);
  });
  server->set_logger(logRequest);
  // Accepted connections inherit it from the listening socket. Without it a small blob, whose
  // headers and body go out in two writes, waits for the client's delayed ACK (about 40 ms).
  server->set_tcp_nodelay(true);

  int const port = options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                     : (server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::cerr << "update-service: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  std::cout << "listening on " << (secure ? "https" : "http") << "://127.0.0.1:" << port << std::endl;
  std::cerr << "serving " << root.toUnixyPath() << "\n" << std::flush;

  std::atomic<bool> ended{false};
  std::thread stopper([&server, &stopSignals, &ended] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // A stop before the server runs is lost, and the signal may come as soon as the first line
    // is out: wait until it runs, unless it has ended already.
    while (!server->is_running() && !ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
  });
  bool const served = server->listen_after_bind();
  ended.store(true);
  // A server that ended on its own leaves the stopper waiting: wake it (harmless otherwise,
  // the thread is not joined yet).
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::cerr << "stopped\n";
  return served ? 0 : 1;
}
