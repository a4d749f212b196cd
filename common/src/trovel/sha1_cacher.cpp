#include "trovel/sha1_cacher.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

using orvane::filesystem::file_status;
using orvane::filesystem::file_time;
using orvane::filesystem::path;

// One cache line: invalid, a valid line without a size (which answers nothing), or an entry.
struct ParsedLine {
  bool valid = false;
  bool sized = false;
  std::string_view key;
  std::string_view sha1;
  std::int64_t microseconds = 0;
  std::uint64_t size = 0;
};

// Reads a whole decimal number from the front of `text`, which then starts after it.
template <typename Number>
bool takeNumber(std::string_view& text, Number& number) {
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// "key /#// sha1 microseconds size", split at the first separator, each field ended by exactly
// one space and the last by the end of the line (no trailing space or carriage return).
ParsedLine parseLine(std::string_view line) {
  ParsedLine parsed;
  std::size_t const separator = line.find(kSeparator);
  if (separator == std::string_view::npos) return parsed;
  parsed.key = line.substr(0, separator);
  std::string_view rest = line.substr(separator + kSeparator.size());
  std::size_t const space = rest.find(' ');
  if (space == std::string_view::npos) return parsed;
  parsed.sha1 = rest.substr(0, space);
  // Only a digest can name a file's contents; any other word would make the file look changed.
  if (!isSha1Text(parsed.sha1)) return parsed;
  rest.remove_prefix(space + 1);
  if (!takeNumber(rest, parsed.microseconds)) return parsed;
  if (rest.empty()) {
    parsed.valid = true;
    return parsed;
  }
  if (rest.front() != ' ') return parsed;
  rest.remove_prefix(1);
  if (!takeNumber(rest, parsed.size)) return parsed;
  parsed.valid = rest.empty();
  parsed.sized = parsed.valid;
  return parsed;
}

// Whether reading `text` as a path and writing it back gives it again (no root, no empty or "."
// component): the key text a saved line stands for is then the text itself.
bool isCanonicalKey(std::string_view text) {
  bool canonical = text.empty() || text.front() != '/';
  for (std::size_t start = 0; canonical && !text.empty() && start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view const component = text.substr(start, end - start);
    canonical = !component.empty() && component != ".";
    start = end + 1;
  }
  return canonical;
}

// Writes key.toAbstractPath() into `text`, reusing its buffer.
void writeKeyText(path const& key, std::string& text) {
  text.clear();
  if (!key.root.empty()) {
    text += '/';
    text += key.root;
    if (!key.components.empty()) text += '/';
  }
  for (auto it = key.components.begin(); it != key.components.end(); ++it) {
    if (it != key.components.begin()) text += '/';
    text += *it;
  }
}

// The size and modification time of `file` (a link's own, not its target's); absent after a
// log line when they cannot be read.
std::optional<file_status> statusOf(orvane::filesystem::base_filesystem const& fs, path const& file) {
  std::error_code ec;
  file_status const status = fs.symlink_status(file, ec);
  if (!ec &&
      (status.type == orvane::filesystem::file_type::not_found || status.type == orvane::filesystem::file_type::none)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    LOG_ERROR << "Error while caching hash for " << file << ", error: " << ec.category().name() << ":" << ec.value();
    return std::nullopt;
  }
  return status;
}

}  // namespace

Sha1Cacher::Sha1Cacher(orvane::filesystem::base_filesystem const& fs) : filesystem(fs) {}

Sha1Cacher::Sha1Cacher(orvane::filesystem::base_filesystem const& fs, path cacheFile, Start start)
    : persistent(true), filesystem(fs), cacheFile(std::move(cacheFile)) {
  {
    util::MutexLock guard(lock);
    // Loading a file gives back what it holds; starting empty replaces it.
    changed = start == Start::Empty;
  }
  // Read when first needed, so that a caller's walk is already under way on other threads.
  loadPending = start == Start::FromFile;
}

void Sha1Cacher::waitUntilLoaded() {
  std::call_once(loaded, [this] {
    if (!loadPending) return;
    {
      util::MutexLock guard(lock);
      loadOutcome = load();
    }
    logLoad();
  });
}

Sha1Cacher::~Sha1Cacher() {
  waitUntilLoaded();
  bool save = false;
  {
    util::MutexLock guard(lock);
    save = changed;
  }
  if (save) saveNow();
}

void Sha1Cacher::logLoad() const {
  switch (loadOutcome.kind) {
    case LoadOutcome::Kind::Loaded:
      return;
    case LoadOutcome::Kind::Unreadable:
      CRUMB(Error, File) << "Error while reading file " << cacheFile << ": " << loadOutcome.error.message();
      REPORT_ONLY(Error) << "Failed to read sha1 cache file";
      return;
    case LoadOutcome::Kind::InvalidLine:
      CRUMB(Error, File) << "Error reading cached SHA-1: " << loadOutcome.line;
      return;
  }
}

Sha1Cacher::LoadOutcome Sha1Cacher::load() {
  std::error_code ec;
  std::string text;
  if (!filesystem.read_regular_file(cacheFile, kCacheFileLimit, text, ec)) {
    // No cache yet is the normal start.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return {LoadOutcome::Kind::Unreadable, ec, {}};
  }

  // One entry a line: sized once rather than grown step by step.
  cache.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t const end = rest.find('\n');
    std::string_view const line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ParsedLine const parsed = parseLine(line);
    if (!parsed.valid) {
      // One bad line makes the whole file suspect.
      cache.clear();
      return {LoadOutcome::Kind::InvalidLine, {}, std::string(line)};
    }
    // Without its size the entry cannot tell a rewritten file of the same time from the old one.
    if (!parsed.sized) continue;
    // Of two lines naming one key, the later one counts.
    std::string_view keyText = parsed.key;
    std::string converted;
    if (!isCanonicalKey(keyText)) keyText = converted = path::fromAbstractPath(keyText).toAbstractPath();
    bool added = false;
    cache.tryEmplace(keyText, added) =
        Entry{sha1_text(parsed.sha1), file_time(std::chrono::microseconds(parsed.microseconds)), parsed.size, false};
  }
  unasked = cache.size();
  return {};
}

std::optional<std::string> Sha1Cacher::getHash(path const& file, path const& key) {
  waitUntilLoaded();
  LOG_INFO << "SHA1 cacher get " << file << ", internal: " << key;
  std::optional<file_status> const status = statusOf(filesystem, file);
  if (!status) return std::nullopt;
  return hashUnlessCached(file, key, status->last_write, status->size);
}

std::optional<std::string> Sha1Cacher::getHash(path const& file, path const& key, file_time modified,
                                               std::uint64_t size) {
  waitUntilLoaded();
  LOG_INFO << "SHA1 cacher get " << file << ", internal: " << key;
  return hashUnlessCached(file, key, modified, size);
}

std::optional<sha1_text> Sha1Cacher::storedHash(path const& key, file_time modified, std::uint64_t size) {
  waitUntilLoaded();
  util::MutexLock guard(lock);
  writeKeyText(key, lookupKey);
  return storedHashOf(lookupKey, modified, size);
}

std::optional<sha1_text> Sha1Cacher::storedHashOf(std::string_view keyText, file_time modified, std::uint64_t size) {
  Entry* const found = cache.find(keyText);
  if (found == nullptr || found->modified != modified || found->size != size) return std::nullopt;
  if (!found->asked) --unasked;
  found->asked = true;
  return found->sha1;
}

std::optional<std::string> Sha1Cacher::hashUnlessCached(path const& file, path const& key, file_time modified,
                                                        std::uint64_t size) {
  std::string keyText = key.toAbstractPath();
  {
    util::MutexLock guard(lock);
    if (std::optional<sha1_text> stored = storedHashOf(keyText, modified, size)) return stored->text();
  }

  // Hashing runs without the lock, so several threads hash different files at once.
  std::error_code ec;
  std::optional<std::string> hash = SHA1::from_file(filesystem, file, ec);
  if (!hash) return std::nullopt;

  util::MutexLock guard(lock);
  bool added = false;
  Entry& entry = cache.tryEmplace(keyText, added);
  if (!added && !entry.asked) --unasked;
  entry = Entry{*hash, modified, size, true};
  changed = true;
  return hash;
}

bool Sha1Cacher::putHash(path const& file, path const& key, std::string const& hash) {
  waitUntilLoaded();
  LOG_INFO << "SHA1 cacher put " << file << ", internal: " << key << ", hash: " << hash;
  std::optional<file_status> const status = statusOf(filesystem, file);
  if (!status) return false;
  util::MutexLock guard(lock);
  bool added = false;
  Entry& entry = cache.tryEmplace(key.toAbstractPath(), added);
  if (!added && !entry.asked) --unasked;
  entry.asked = true;
  if (entry.sha1 == hash && entry.modified == status->last_write && entry.size == status->size) return true;
  entry = Entry{hash, status->last_write, status->size, true};
  changed = true;
  return true;
}

void Sha1Cacher::forgetUnasked() {
  waitUntilLoaded();
  util::MutexLock guard(lock);
  // Counted as they are asked: a walk that met every entry has nothing to drop, nor to scan.
  if (unasked == 0) return;
  cache.eraseUnasked();
  unasked = 0;
  changed = true;
}

void Sha1Cacher::saveNow() {
  if (!persistent) return;
  waitUntilLoaded();
  // The lock is held through the write too, so two saves never share a temporary file.
  util::MutexLock guard(lock);
  std::string const text = savedText();
  orvane::filesystem::savefile out(filesystem, cacheFile, /*binary=*/true);
  out.write(text.data(), text.size());
  out.commit();
  if (out.state() == orvane::filesystem::savefile::committed) {
    changed = false;
  } else {
    std::error_code const& error = out.error();
    LOG_ERROR << "Could not write cache file: " << cacheFile << ", error: " << error.category().name() << ":"
              << error.value();
  }
}

std::string Sha1Cacher::savedText() const {
  std::vector<std::pair<path, Entry const*>> ordered;
  ordered.reserve(cache.size());
  for (auto const& [key, entry] : cache.all()) ordered.emplace_back(path::fromAbstractPath(key), &entry);
  orvane::filesystem::fast_path_compare const before;
  std::sort(ordered.begin(), ordered.end(),
            [&before](auto const& a, auto const& b) { return before(a.first, b.first); });
  std::string text;
  for (auto const& [key, entry] : ordered) {
    text += key.toAbstractPath();
    text += kSeparator;
    text += entry->sha1.text();
    text += ' ';
    text += std::to_string(entry->modified.time_since_epoch().count());
    text += ' ';
    text += std::to_string(entry->size);
    text += '\n';
  }
  return text;
}

void Sha1Cacher::Table::reserve(std::size_t count) {
  entries.reserve(count);
  std::size_t slotCount = 16;
  while (slotCount / 4 * 3 < count) slotCount *= 2;
  if (slotCount > slots.size()) rehash(slotCount);
}

Sha1Cacher::Table::Slot& Sha1Cacher::Table::slotOf(std::string_view key, std::size_t hash) {
  std::size_t const mask = slots.size() - 1;
  auto const tag = static_cast<std::uint32_t>(std::uint64_t{hash} >> 32);
  // Linear probing: the table is never full, so an empty slot ends every search.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots[at];
    if (slot.entry == 0 || (slot.hash == tag && entries[slot.entry - 1].first == key)) return slot;
  }
}

Sha1Cacher::Entry* Sha1Cacher::Table::find(std::string_view key) {
  if (slots.empty()) return nullptr;
  Slot const& slot = slotOf(key, hashOf(key));
  return slot.entry == 0 ? nullptr : &entries[slot.entry - 1].second;
}

Sha1Cacher::Entry& Sha1Cacher::Table::tryEmplace(std::string_view key, bool& added) {
  if ((entries.size() + 1) * 4 > slots.size() * 3) rehash(std::max<std::size_t>(16, slots.size() * 2));
  std::size_t const hash = hashOf(key);
  Slot& slot = slotOf(key, hash);
  added = slot.entry == 0;
  if (added) {
    entries.emplace_back(std::string(key), Entry());
    slot = Slot{static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(std::uint64_t{hash} >> 32)};
  }
  return entries[slot.entry - 1].second;
}

void Sha1Cacher::Table::eraseUnasked() {
  std::erase_if(entries, [](auto const& item) { return !item.second.asked; });
  rehash(slots.size());
}

void Sha1Cacher::Table::clear() {
  entries.clear();
  rehash(slots.size());
}

void Sha1Cacher::Table::rehash(std::size_t slotCount) {
  slots.assign(slotCount, Slot());
  std::size_t const mask = slotCount - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t const hash = hashOf(entries[i].first);
    std::size_t at = hash & mask;
    while (slots[at].entry != 0) at = (at + 1) & mask;
    slots[at] = Slot{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(std::uint64_t{hash} >> 32)};
  }
}

}  // namespace trovel
