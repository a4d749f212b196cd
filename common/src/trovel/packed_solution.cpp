#include "trovel/packed_solution.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "trovel/sha1.h"

namespace trovel {

namespace {

using orvane::filesystem::component_list;
using orvane::filesystem::path;

constexpr char kHexDigits[] = "0123456789abcdef";

// Forms of a stored SHA-1 and of a stored path.
enum : unsigned char { kTextForm = 0, kBinarySha1 = 1, kSameSha1 = 2, kStagedPath = 1 };

// How many leading components `a` shares with `b` (none when their roots differ).
std::size_t sharedComponents(path const& a, path const& b) {
  if (a.root != b.root) return 0;
  return std::mismatch(a.components.begin(), a.components.end(), b.components.begin(), b.components.end())
      .first.index();
}

class Writer {
 public:
  explicit Writer(std::string& out) : out(out) {}

  void byte(unsigned char value) { out.push_back(static_cast<char>(value)); }

  void number(std::uint64_t value) {
    while (value >= 0x80) {
      byte(static_cast<unsigned char>(value | 0x80));
      value >>= 7;
    }
    byte(static_cast<unsigned char>(value));
  }

  void text(std::string_view value) {
    number(value.size());
    out.append(value);
  }

  // 20 bytes for the usual 40 lowercase hexadecimal digits, the text itself for anything else.
  void sha1(std::string const& value) {
    if (!isSha1Text(value)) {
      byte(kTextForm);
      text(value);
      return;
    }
    byte(kBinarySha1);
    for (std::size_t i = 0; i < value.size(); i += 2) {
      auto const digit = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
      byte(static_cast<unsigned char>(digit(value[i]) << 4 | digit(value[i + 1])));
    }
  }

  // `value` as the same as `reference` when they are equal and not empty, else as sha1() does.
  void sha1Like(std::string const& value, std::string const& reference) {
    if (!reference.empty() && value == reference) {
      byte(kSameSha1);
    } else {
      sha1(value);
    }
  }

  // The text after its first bytes in common with `previous`.
  void textAfter(std::string const& value, std::string const& previous) {
    auto const n = std::min(value.size(), previous.size());
    auto const shared = static_cast<std::size_t>(
        std::mismatch(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), previous.begin()).first -
        value.begin());
    number(shared);
    text(std::string_view(value).substr(shared));
  }

  // A path that is `staging` / `sha1` is stored as that fact alone, any other as the components
  // after those it shares with `previous`.
  void location(path const& value, path const& staging, std::string const& sha1, path const& previous) {
    bool const staged = !sha1.empty() && value.root == staging.root &&
                        value.components.size() == staging.components.size() + 1 &&
                        std::equal(staging.components.begin(), staging.components.end(), value.components.begin()) &&
                        value.components.back() == sha1;
    if (staged) {
      byte(kStagedPath);
      return;
    }
    byte(kTextForm);
    text(value.root);
    std::size_t const shared = sharedComponents(value, previous);
    number(shared);
    number(value.components.size() - shared);
    for (auto it = std::next(value.components.begin(), static_cast<std::ptrdiff_t>(shared));
         it != value.components.end(); ++it) {
      text(*it);
    }
  }

 private:
  std::string& out;
};

// Reads what Writer wrote; the bytes are never from outside, so they are not checked.
class Reader {
 public:
  Reader(std::string const& in, std::size_t& at) : in(in), at(at) {}

  unsigned char byte() { return static_cast<unsigned char>(in[at++]); }

  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      unsigned char const part = byte();
      value |= std::uint64_t{part & 0x7fu} << shift;
      if ((part & 0x80) == 0) return value;
    }
  }

  std::string text() {
    auto const length = static_cast<std::size_t>(number());
    std::string value = in.substr(at, length);
    at += length;
    return value;
  }

  std::string sha1Like(std::string const& reference) {
    if (static_cast<unsigned char>(in[at]) == kSameSha1) {
      ++at;
      return reference;
    }
    return sha1();
  }

  std::string textAfter(std::string const& previous) {
    auto const shared = static_cast<std::size_t>(number());
    return previous.substr(0, shared) + text();
  }

  std::string sha1() {
    if (byte() == kTextForm) return text();
    std::string value;
    value.reserve(40);
    for (int i = 0; i < 20; ++i) {
      unsigned char const b = byte();
      value.push_back(kHexDigits[b >> 4]);
      value.push_back(kHexDigits[b & 0xf]);
    }
    return value;
  }

  path location(path const& staging, std::string const& sha1, path const& previous) {
    if (byte() == kStagedPath) {
      path value = staging;
      value.components.push_back(sha1);
      return value;
    }
    path value;
    value.root = text();
    auto const shared = static_cast<std::size_t>(number());
    auto const rest = static_cast<std::size_t>(number());
    value.components = component_list(previous.components.begin(),
                                      std::next(previous.components.begin(), static_cast<std::ptrdiff_t>(shared)));
    for (std::size_t i = 0; i < rest; ++i) value.components.push_back(text());
    return value;
  }

 private:
  std::string const& in;
  std::size_t& at;
};

// Small enough to be taken from the heap's free memory, large enough that the rest a block
// leaves unused is little.
constexpr std::size_t kBlockSize = 64 * 1024 - 64;

// The block and offset of the next record, moving past the end of a block; false at the end.
bool seek(std::vector<std::string> const& blocks, packed_solution::position& where) {
  while (where.block < blocks.size() && where.at >= blocks[where.block].size()) {
    ++where.block;
    where.at = 0;
  }
  return where.block < blocks.size();
}

}  // namespace

void packed_solution::record_blocks::add(std::string const& bytes) {
  if (blocks.empty() || blocks.back().size() + bytes.size() > kBlockSize) {
    blocks.emplace_back();
    // A record longer than a block (a very long address) gets a block of its own size.
    blocks.back().reserve(std::max(kBlockSize, bytes.size()));
  }
  blocks.back() += bytes;
}

packed_solution::packed_solution(path stagingFolder) : staging(std::move(stagingFolder)) {}

void packed_solution::operation(update_operation&& step) {
  record.clear();
  Writer out(record);
  out.byte(static_cast<unsigned char>(step.type));
  out.sha1(step.sha1);
  out.byte(static_cast<unsigned char>(step.permissions));
  out.number(step.size);
  out.location(step.source, staging, step.sha1, lastOperation.source);
  out.location(step.destination, staging, step.sha1, lastOperation.destination);
  operationBytes.add(record);
  lastOperation.source = std::move(step.source);
  lastOperation.destination = std::move(step.destination);
  ++operations;
}

void packed_solution::download(download_operation&& download, std::uint64_t contentSize) {
  record.clear();
  Writer out(record);
  out.byte(static_cast<unsigned char>(download.compression));
  out.sha1(download.sha1);
  out.sha1Like(download.download_sha1, download.sha1);
  out.textAfter(download.url, lastDownload.url);
  out.number(download.size);
  out.number(contentSize);
  out.location(download.destination, staging, download.sha1, lastDownload.destination);
  downloadBytes.add(record);
  lastDownload.url = std::move(download.url);
  lastDownload.destination = std::move(download.destination);
  ++downloads;
}

void packed_solution::dropDownloads() {
  downloadBytes.clear();
  downloads = 0;
  lastDownload = {};
}

bool packed_solution::operation_reader::next(update_operation& out) {
  std::vector<std::string> const& blocks = solution.operationBytes.all();
  if (!seek(blocks, where)) return false;
  Reader in(blocks[where.block], where.at);
  out.type = static_cast<operation_type>(in.byte());
  out.sha1 = in.sha1();
  out.permissions = static_cast<::trovel::permissions>(in.byte());
  out.size = in.number();
  previous.source = in.location(solution.staging, out.sha1, previous.source);
  previous.destination = in.location(solution.staging, out.sha1, previous.destination);
  out.source = previous.source;
  out.destination = previous.destination;
  return true;
}

bool packed_solution::download_reader::next(download_operation& out) {
  std::uint64_t contentSize = 0;
  return next(out, contentSize);
}

bool packed_solution::download_reader::next(download_operation& out, std::uint64_t& contentSize) {
  std::vector<std::string> const& blocks = solution.downloadBytes.all();
  if (!seek(blocks, where)) return false;
  Reader in(blocks[where.block], where.at);
  out.compression = static_cast<CompressionType>(in.byte());
  out.sha1 = in.sha1();
  out.download_sha1 = in.sha1Like(out.sha1);
  previous.url = in.textAfter(previous.url);
  out.size = in.number();
  contentSize = in.number();
  previous.destination = in.location(solution.staging, out.sha1, previous.destination);
  out.url = previous.url;
  out.destination = previous.destination;
  return true;
}

}  // namespace trovel
