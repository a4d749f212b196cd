// The pieces bench/update/run times:
//   bench_update generate SOURCE FILES BYTES
//       a release folder of FILES files holding BYTES in all: sizes from 1 KiB to a few MiB,
//       half of them text-like (they compress), half random bytes, in nested folders
//   bench_update serve SERVICE
//       serves SERVICE over HTTP on 127.0.0.1; prints the port, then serves until killed
//   bench_update publish SOURCE SERVICE BASE_URL
//       content-addressed blobs under SERVICE/blobs (raw, plus LZMA-alone where that is
//       smaller), SERVICE/release.json, and for the reference tools SERVICE/curl.config (one
//       url/output pair per blob the update takes) and SERVICE/lzma.list; prints the
//       manifest's SHA-1
//   bench_update install MANIFEST_URL SHA1 TARGET STAGING LOG
//       one update run into TARGET, logging to LOG; prints its peak resident memory
//   bench_update peak COMMAND [ARGS...]
//       runs COMMAND (its output discarded) and prints its peak resident memory in KiB
//   bench_update change SOURCE PERCENT
//       rewrites files of the release folder SOURCE, picked at random, with new contents of
//       the same size until PERCENT of its bytes changed; prints what it changed
//   bench_update diskpeak FOLDER COMMAND [ARGS...]
//       runs COMMAND (its output discarded) and prints the most bytes the file system holding
//       FOLDER used beyond what it used at the start, sampled every millisecond
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LzmaEnc.h"
#include "application/tasks/trovel_update.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "reflection/json.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace {

using orvane::filesystem::path;

// Deterministic for a given state, which must not be zero or every result would be zero. It is
// passed by reference so that successive calls continue one sequence.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

std::string contentsFor(std::size_t size, bool compressible, Random& random) {
  static char const* const kWords[] = {"stonewick", "launcher",  "release", "manifest", "update", "folder",
                                       "the",       "of",        "and",     "blob",     "0x1f",   "{\n",
                                       "}\n",       "\"name\":", "    ",    "true",     "42",     "return"};
  std::string out;
  out.reserve(size + 16);
  if (compressible) {
    while (out.size() < size) {
      out += kWords[random.next() % (sizeof kWords / sizeof *kWords)];
      out += ' ';
    }
  } else {
    while (out.size() < size) {
      std::uint64_t const value = random.next();
      out.append(reinterpret_cast<char const*>(&value), sizeof value);
    }
  }
  out.resize(size);
  return out;
}

bool writeFile(std::string const& file, std::string const& contents) {
  std::ofstream out(file, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return static_cast<bool>(out);
}

int generate(std::string const& root, std::size_t files, std::uint64_t bytes) {
  Random random{0x9e3779b97f4a7c15ull};
  // Log-uniform sizes between 1 KiB and 4 MiB, scaled to the total asked for.
  std::vector<double> weights(files);
  double sum = 0;
  for (double& w : weights) {
    w = std::exp(std::log(1024.0) + (std::log(4194304.0) - std::log(1024.0)) * (random.next() % 10000) / 10000.0);
    sum += w;
  }
  std::vector<std::string> folders{""};
  for (int i = 0; i < 60; ++i) {
    std::string const parent = folders[random.next() % folders.size()];
    std::string const folder = (parent.empty() ? "" : parent + "/") + "dir" + std::to_string(i);
    if (::mkdir((root + "/" + folder).c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(folder.c_str());
      return 1;
    }
    folders.push_back(folder);
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files; ++i) {
    auto const size = static_cast<std::size_t>(weights[i] / sum * static_cast<double>(bytes));
    std::string const folder = folders[random.next() % folders.size()];
    std::string const name =
        root + "/" + (folder.empty() ? "" : folder + "/") + "file" + std::to_string(i) + (i % 2 == 0 ? ".txt" : ".bin");
    if (!writeFile(name, contentsFor(size, i % 2 == 0, random))) {
      std::perror(name.c_str());
      return 1;
    }
    if (i % 50 == 0) ::chmod(name.c_str(), 0755);
    total += size;
  }
  std::printf("%zu files, %llu bytes, %zu folders\n", files, static_cast<unsigned long long>(total), folders.size());
  return 0;
}

int serve(std::string const& folder) {
  httplib::Server server;
  // Without it every response waits for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // Lets one connection carry a long series of requests, so that reconnecting does not weigh on
  // the time measured for many small blobs.
  server.set_keep_alive_max_count(1000000);
  // The manifest is sent as it is stored, as the blobs are (and as the reference fetches them).
  server.set_file_extension_and_mimetype_mapping("json", "application/octet-stream");
  if (!server.set_mount_point("/", folder)) {
    std::fprintf(stderr, "cannot serve %s\n", folder.c_str());
    return 1;
  }
  int const port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  // Output to a pipe is fully buffered, and the next call blocks while serving. Without the flush
  // a script waiting for the port would not see it.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

// The encoder's memory callbacks. The first parameter is the allocator object itself, which malloc
// and free have no use for.
void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc kAllocator = {allocate, release};

// LZMA-alone with the size in the header, as the SDK encoder writes it; empty on failure.
std::string compress(std::string const& data) {
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  properties.level = 1;
  std::string packed(data.size() + data.size() / 2 + 1024, '\0');
  SizeT packedSize = packed.size();
  unsigned char header[13];
  SizeT propertiesSize = LZMA_PROPS_SIZE;
  if (LzmaEncode(reinterpret_cast<unsigned char*>(packed.data()), &packedSize,
                 reinterpret_cast<unsigned char const*>(data.data()), data.size(), &properties, header, &propertiesSize,
                 0, nullptr, &kAllocator, &kAllocator) != SZ_OK) {
    return {};
  }
  for (int i = 0; i < 8; ++i)
    header[5 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(data.size()) >> (8 * i));
  packed.resize(packedSize);
  return std::string(reinterpret_cast<char const*>(header), sizeof header) + packed;
}

int publish(std::string const& source, std::string const& service, std::string const& baseUrl) {
  trovel::init();
  orvane::filesystem::posix_filesystem fs;
  ::mkdir((service + "/blobs").c_str(), 0755);

  struct Item {
    std::string key;
    bool directory = false;
  };
  std::vector<Item> items;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string const relative = pending.back();
    pending.pop_back();
    std::error_code ec;
    auto reader = fs.open_directory(path::fromUnixyPath(relative.empty() ? source : source + "/" + relative), ec);
    std::string name;
    while (reader->advance(ec, name)) {
      std::string const key = relative.empty() ? name : relative + "/" + name;
      struct stat st {};
      ::lstat((source + "/" + key).c_str(), &st);
      items.push_back({key, S_ISDIR(st.st_mode)});
      if (S_ISDIR(st.st_mode)) pending.push_back(key);
    }
  }

  trovel::ReleaseManifest manifest;
  std::mutex mutex;
  std::string curlConfig;
  std::string lzmaList;
  std::set<std::string> fetched;  // contents the reference tools already fetch
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      Item const& item = items[i];
      trovel::SourceEntry entry;
      if (item.directory) {
        entry.type = trovel::SourceType::Directory;
        std::lock_guard lock(mutex);
        manifest.files[item.key] = entry;
        continue;
      }
      std::ifstream in(source + "/" + item.key, std::ios::binary);
      std::string const contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      struct stat st {};
      ::stat((source + "/" + item.key).c_str(), &st);
      entry.executable = (st.st_mode & S_IXUSR) != 0;
      std::string const sha1 = trovel::SHA1::from_string(contents);
      writeFile(service + "/blobs/" + sha1, contents);
      trovel::Downloadable raw;
      raw.sha1 = sha1;
      raw.size = contents.size();
      raw.url = baseUrl + "/blobs/" + sha1;
      entry.downloads["raw"] = raw;
      std::string const packed = compress(contents);
      bool const useLzma = !packed.empty() && packed.size() < contents.size();
      if (useLzma) {
        writeFile(service + "/blobs/" + sha1 + ".lzma", packed);
        trovel::Downloadable lzma;
        lzma.sha1 = trovel::SHA1::from_string(packed);
        lzma.size = packed.size();
        lzma.url = baseUrl + "/blobs/" + sha1 + ".lzma";
        entry.downloads["lzma"] = lzma;
      }
      std::string const output = service + "/reference/" + sha1 + (useLzma ? ".lzma" : "");
      std::lock_guard lock(mutex);
      manifest.files[item.key] = entry;
      if (!fetched.insert(sha1).second) continue;
      curlConfig +=
          "url = \"" + (useLzma ? entry.downloads["lzma"].url : raw.url) + "\"\noutput = \"" + output + "\"\n";
      if (useLzma) lzmaList += output + "\n";
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();

  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string const text = Json::writeString(writer, reflection::json::serialize(manifest));
  if (!writeFile(service + "/release.json", text) || !writeFile(service + "/curl.config", curlConfig) ||
      !writeFile(service + "/lzma.list", lzmaList)) {
    std::fprintf(stderr, "cannot write the service files\n");
    return 1;
  }
  std::printf("%s\n", trovel::SHA1::from_string(text).c_str());
  return 0;
}

// The CPU time (user and system, in ms) of each thread of this process, by its name.
std::vector<std::pair<std::string, double>> threadTimes() {
  std::vector<std::pair<std::string, double>> times;
  std::error_code ec;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream commFile(task.path() / "comm");
    std::ifstream statFile(task.path() / "stat");
    std::string name;
    std::string stat;
    std::getline(commFile, name);
    std::getline(statFile, stat);
    // The fields after the parenthesised name: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (values.size() < 13) continue;
    double const ticks = std::stod(values[11]) + std::stod(values[12]);
    times.emplace_back(name, 1000.0 * ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  }
  return times;
}

// A "Vm..." line of /proc/self/status in KiB; 0 when there is none.
long statusKiB(std::string const& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Wall time between the status changes of one run, the CPU time the network queue's thread
// spent while the blobs were downloaded, and the peak and current resident memory at each
// status change.
class PhaseClock {
 public:
  using Clock = std::chrono::steady_clock;

  UpdateStatusCallback status() {
    return [this](std::string const& text) {
      std::lock_guard lock(mutex);
      if (text == "Verifying update files...") queueAtVerify = queueTime();
      if (text == "Downloading update files...") queueAtDownload = queueTime();
      marks.emplace_back(text, Clock::now());
      memory.push_back({text, statusKiB("VmHWM"), statusKiB("VmRSS")});
    };
  }
  // Notes the last report of the apply phase (after its last step), where the flush begins.
  UpdateProgressCallback progress() {
    return [this](double) {
      std::lock_guard lock(mutex);
      if (!marks.empty() && marks.back().first == "Updating...") applied = Clock::now();
    };
  }

  // "phases (ms): prepare P, download D, verify V, apply A, flush F, clean up C; queue thread
  // CPU during the download Q".
  void print(Clock::time_point end) const {
    auto at = [&](std::string const& text) {
      for (auto const& [name, time] : marks) {
        if (name == text) return time;
      }
      return end;
    };
    auto ms = [](Clock::time_point from, Clock::time_point to) {
      return std::chrono::duration<double, std::milli>(to - from).count();
    };
    Clock::time_point const download = at("Downloading update files...");
    Clock::time_point const verify = at("Verifying update files...");
    Clock::time_point const update = at("Updating...");
    Clock::time_point const applyEnd = applied == Clock::time_point() ? update : applied;
    Clock::time_point const clean = at("Cleaning up...");
    std::fprintf(stderr,
                 "phases (ms): prepare %.0f, download %.0f, verify %.0f, apply %.0f, flush %.0f, clean up %.0f;"
                 " queue thread CPU during the download %.0f\n",
                 ms(start, download), ms(download, verify), ms(verify, update), ms(update, applyEnd),
                 ms(applyEnd, clean), ms(clean, end), queueAtVerify - queueAtDownload);
    std::fprintf(stderr, "memory (KiB) at each status, peak/current:");
    for (Memory const& at : memory) std::fprintf(stderr, " \"%s\" %ld/%ld;", at.status.c_str(), at.peak, at.current);
    std::fprintf(stderr, " the end %ld/%ld\n", statusKiB("VmHWM"), statusKiB("VmRSS"));
  }

 private:
  static double queueTime() {
    for (auto const& [name, time] : threadTimes()) {
      if (name.rfind("NetQueue", 0) == 0) return time;
    }
    return 0;
  }

  std::mutex mutex;
  Clock::time_point start = Clock::now();
  Clock::time_point applied;
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  struct Memory {
    std::string status;
    long peak;
    long current;
  };
  std::vector<Memory> memory;
  double queueAtDownload = 0;
  double queueAtVerify = 0;
};

int install(std::string const& url, std::string const& sha1, std::string const& target, std::string const& staging,
            std::string const& log) {
  orvane::filesystem::posix_filesystem fs;
  logging::open(fs, path::fromUnixyPath(log), false);
  trovel::init();
  if (!orvane::net::initialize()) return 1;
  bool ok = false;
  {
    orvane::net::NetQueue queue;
    UpdateEntry entry;
    entry.version = "bench";
    entry.manifestUrl = url;
    entry.manifestSha1 = sha1;
    PhaseClock phases;
    ok = trovelUpdate(fs, queue, {entry}, path::fromUnixyPath(target), path::fromUnixyPath(staging), phases.progress(),
                      phases.status(), nullptr);
    phases.print(PhaseClock::Clock::now());
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak resident memory: %ld KiB\n", usage.ru_maxrss);
  return ok ? 0 : 1;
}

// Starts `command` with its standard output discarded; -1 when it cannot be started.
pid_t startQuietly(std::vector<std::string> const& command) {
  std::vector<char*> argv;
  for (std::string const& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t const child = ::fork();
  if (child == 0) {
    int const null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    std::perror(argv[0]);
    ::_exit(127);
  }
  return child;
}

// The reference tools' peak memory, measured as the install's is (the kernel's maximum RSS).
int peak(std::vector<std::string> const& command) {
  pid_t const child = startQuietly(command);
  if (child < 0) return 1;
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    return 1;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

int change(std::string const& root, double percent) {
  std::vector<std::filesystem::path> files;
  std::uint64_t total = 0;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(entry.path());
    total += entry.file_size();
  }
  std::sort(files.begin(), files.end());
  Random random{0x2545f4914f6cdd1dull};
  auto const wanted = static_cast<std::uint64_t>(static_cast<double>(total) * percent / 100.0);
  std::uint64_t changed = 0;
  std::size_t count = 0;
  std::set<std::size_t> picked;
  while (changed < wanted && picked.size() < files.size()) {
    std::size_t const i = random.next() % files.size();
    if (!picked.insert(i).second) continue;
    auto const size = static_cast<std::size_t>(std::filesystem::file_size(files[i]));
    if (!writeFile(files[i].string(), contentsFor(size, files[i].extension() == ".txt", random))) {
      std::perror(files[i].c_str());
      return 1;
    }
    changed += size;
    ++count;
  }
  std::printf("%zu of %zu files changed, %llu of %llu bytes\n", count, files.size(),
              static_cast<unsigned long long>(changed), static_cast<unsigned long long>(total));
  return 0;
}

std::uint64_t usedBytes(std::string const& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

int diskPeak(std::string const& folder, std::vector<std::string> const& command) {
  std::uint64_t const start = usedBytes(folder);
  pid_t const child = startQuietly(command);
  if (child < 0) return 1;
  std::uint64_t peak = start;
  int status = 0;
  for (;;) {
    peak = std::max(peak, usedBytes(folder));
    pid_t const done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0) return 1;
    ::usleep(1000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(peak - start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> const args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "generate") return generate(args[1], std::stoul(args[2]), std::stoull(args[3]));
  if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
  if (args.size() == 4 && args[0] == "publish") return publish(args[1], args[2], args[3]);
  if (args.size() >= 2 && args[0] == "peak") return peak({args.begin() + 1, args.end()});
  if (args.size() == 6 && args[0] == "install") return install(args[1], args[2], args[3], args[4], args[5]);
  if (args.size() == 3 && args[0] == "change") return change(args[1], std::stod(args[2]));
  if (args.size() >= 3 && args[0] == "diskpeak") return diskPeak(args[1], {args.begin() + 2, args.end()});
  std::fprintf(stderr,
               "usage: %s generate SOURCE FILES BYTES | serve SERVICE | publish SOURCE SERVICE BASE_URL |\n"
               "       install MANIFEST_URL SHA1 TARGET STAGING LOG | peak COMMAND [ARGS...] |\n"
               "       change SOURCE PERCENT | diskpeak FOLDER COMMAND [ARGS...]\n",
               argv[0]);
  return 2;
}
