#include "trovel/sha1_cacher.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>

#include "filesystem/savefile.h"
#include "logging/log.h"
#include "sentry/sentry_log.h"
#include "trovel/sha1.h"

namespace trovel {
namespace {

constexpr std::string_view kLogSource = "common/src/trovel/sha1_cacher";
constexpr std::string_view kSeparator = " /#// ";
// A line per installed file of some hundred bytes: far more than any installed folder needs.
constexpr std::uint64_t kCacheFileLimit = std::uint64_t{64} << 20;

using orvane::filesystem::file_time;
using orvane::filesystem::path;

// The key and entry of one cache line; absent when the line is invalid.
std::optional<std::pair<path, std::pair<std::string, file_time>>> parseLine(std::string const& line) {
  std::size_t const separator = line.find(kSeparator);
  if (separator == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(separator + kSeparator.size()));
  rest.imbue(std::locale::classic());
  std::string hash;
  std::int64_t microseconds = 0;
  rest >> hash >> microseconds;
  // The number must end exactly at the end of the line: no trailing space or carriage return.
  if (rest.fail() || !rest.eof()) return std::nullopt;
  return std::make_pair(path::fromAbstractPath(std::string_view(line).substr(0, separator)),
                        std::make_pair(std::move(hash), file_time(std::chrono::microseconds(microseconds))));
}

}  // namespace

Sha1Cacher::Sha1Cacher(orvane::filesystem::base_filesystem const& fs) : filesystem(fs) {}

Sha1Cacher::Sha1Cacher(orvane::filesystem::base_filesystem const& fs, path cacheFile)
    : persistent(true), filesystem(fs), cacheFile(std::move(cacheFile)) {
  util::MutexLock guard(lock);
  load();
}

Sha1Cacher::~Sha1Cacher() {
  saveNow();
}

void Sha1Cacher::load() {
  std::error_code ec;
  std::string text;
  if (!filesystem.read_regular_file(cacheFile, kCacheFileLimit, text, ec)) {
    // No cache yet is the normal start.
    if (ec == std::errc::no_such_file_or_directory) return;
    CRUMB(Error, File) << "Error while reading file " << cacheFile << ": " << ec.message();
    REPORT_ONLY(Error) << "Failed to read sha1 cache file";
    return;
  }

  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto entry = parseLine(line);
    if (!entry) {
      // One bad line makes the whole file suspect.
      cache.clear();
      CRUMB(Error, File) << "Error reading cached SHA-1: " << line;
      return;
    }
    cache.insert_or_assign(std::move(entry->first), std::move(entry->second));
  }
}

std::optional<std::string> Sha1Cacher::getHash(path const& file, path const& key) {
  LOG_INFO << "SHA1 cacher get " << file << ", internal: " << key;
  std::error_code ec;
  file_time const modified = filesystem.last_write_time(file, ec);
  if (ec) {
    LOG_ERROR << "Error while caching hash for " << file << ", error: " << ec.category().name() << ":" << ec.value();
    return std::nullopt;
  }
  return hashUnlessCached(file, key, modified);
}

std::optional<std::string> Sha1Cacher::getHash(path const& file, path const& key, file_time modified) {
  LOG_INFO << "SHA1 cacher get " << file << ", internal: " << key;
  return hashUnlessCached(file, key, modified);
}

std::optional<std::string> Sha1Cacher::hashUnlessCached(path const& file, path const& key, file_time modified) {
  std::error_code ec;
  {
    util::MutexLock guard(lock);
    auto const found = cache.find(key);
    if (found != cache.end() && found->second.second == modified) return found->second.first;
  }

  // Hashing runs without the lock, so several threads hash different files at once.
  std::optional<std::string> hash = SHA1::from_file(filesystem, file, ec);
  if (!hash) return std::nullopt;

  util::MutexLock guard(lock);
  cache.insert_or_assign(key, Entry(*hash, modified));
  return hash;
}

bool Sha1Cacher::putHash(path const& file, path const& key, std::string const& hash) {
  LOG_INFO << "SHA1 cacher put " << file << ", internal: " << key << ", hash: " << hash;
  std::error_code ec;
  file_time const modified = filesystem.last_write_time(file, ec);
  if (ec) {
    LOG_ERROR << "Error while caching hash for " << file << ", error: " << ec.category().name() << ":" << ec.value();
    return false;
  }
  util::MutexLock guard(lock);
  auto const found = cache.find(key);
  if (found != cache.end() && found->second.second == modified && found->second.first == hash) return true;
  cache.insert_or_assign(key, Entry(hash, modified));
  return true;
}

void Sha1Cacher::saveNow() {
  if (!persistent) return;
  // The lock is held through the write too, so two saves never share a temporary file.
  util::MutexLock guard(lock);
  std::string text;
  for (auto const& [key, entry] : cache) {
    text += key.toAbstractPath();
    text += kSeparator;
    text += entry.first;
    text += ' ';
    text += std::to_string(entry.second.time_since_epoch().count());
    text += '\n';
  }

  orvane::filesystem::savefile out(filesystem, cacheFile, /*binary=*/true);
  out.write(text.data(), text.size());
  out.commit();
  if (out.state() != orvane::filesystem::savefile::committed) {
    std::error_code const& error = out.error();
    LOG_ERROR << "Could not write cache file: " << cacheFile << ", error: " << error.category().name() << ":"
              << error.value();
  }
}

}  // namespace trovel
