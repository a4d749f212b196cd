// The server bench/resume/run downloads from:
//   bench_resume_server FOLDER RATE [ignore-ranges]
// serves the files below FOLDER over HTTP on 127.0.0.1, each connection at most RATE bytes per
// second, and prints the port. A request for part of a file gets that part (206), or with
// "ignore-ranges" the whole file (200). GET /bytes answers the body bytes of files sent so far,
// GET /reset sets that count to zero.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kPiece = 16 * 1024;

std::atomic<unsigned long long> sent{0};

std::shared_ptr<std::string const> readWhole(std::string const& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  return std::make_shared<std::string const>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "ignore-ranges")) {
    std::fprintf(stderr, "usage: %s FOLDER RATE [ignore-ranges]\n", argv[0]);
    return 2;
  }
  std::string const folder = argv[1];
  double const rate = std::stod(argv[2]);
  bool const ignoreRanges = argc == 4;
  auto const pause = std::chrono::microseconds(static_cast<long long>(1e6 * kPiece / rate));

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Get("/bytes", [](httplib::Request const&, httplib::Response& response) {
    response.set_content(std::to_string(sent.load()) + "\n", "text/plain");
  });
  server.Get("/reset", [](httplib::Request const&, httplib::Response& response) {
    sent = 0;
    response.set_content("0\n", "text/plain");
  });
  server.Get(R"(/.+)", [&](httplib::Request const& request, httplib::Response& response) {
    if (request.path.find("..") != std::string::npos) {
      response.status = 404;
      return;
    }
    std::shared_ptr<std::string const> const body = readWhole(folder + request.path);
    if (!body) {
      response.status = 404;
      return;
    }
    char const* const type = "application/octet-stream";
    auto const send = [body, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      std::size_t const n = std::min(kPiece, length);
      sent += n;
      bool const ok = sink.write(body->data() + offset, n);
      std::this_thread::sleep_for(pause);
      return ok;
    };
    if (ignoreRanges) {
      // Without a length the HTTP library cannot cut the body to the asked range.
      response.status = 200;
      response.set_chunked_content_provider(type, [body, send](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return send(offset, body->size() - offset, sink);
      });
      return;
    }
    response.set_content_provider(body->size(), type, send);
  });
  int const port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
