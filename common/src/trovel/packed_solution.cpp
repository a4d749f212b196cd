#include "trovel/packed_solution.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "trovel/sha1.h"

namespace trovel {

namespace {

using orvane::filesystem::path;

constexpr char kHexDigits[] = "0123456789abcdef";

// Forms of a stored SHA-1 and of a stored path.
enum : unsigned char { kTextForm = 0, kBinarySha1 = 1, kStagedPath = 1 };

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

  // A path that is `staging` / `sha1` is stored as that fact alone.
  void location(path const& value, path const& staging, std::string const& sha1) {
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
    number(value.components.size());
    for (std::string const& component : value.components) text(component);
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

  path location(path const& staging, std::string const& sha1) {
    if (byte() == kStagedPath) {
      path value = staging;
      value.components.push_back(sha1);
      return value;
    }
    path value;
    value.root = text();
    auto const count = static_cast<std::size_t>(number());
    value.components.reserve(count);
    for (std::size_t i = 0; i < count; ++i) value.components.push_back(text());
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
  out.location(step.source, staging, step.sha1);
  out.location(step.destination, staging, step.sha1);
  operationBytes.add(record);
  ++operations;
}

void packed_solution::download(download_operation&& download, std::uint64_t contentSize) {
  record.clear();
  Writer out(record);
  out.byte(static_cast<unsigned char>(download.compression));
  out.sha1(download.sha1);
  out.sha1(download.download_sha1);
  out.text(download.url);
  out.number(download.size);
  out.number(contentSize);
  out.location(download.destination, staging, download.sha1);
  downloadBytes.add(record);
  ++downloads;
}

void packed_solution::dropDownloads() {
  downloadBytes.clear();
  downloads = 0;
}

bool packed_solution::operation_reader::next(update_operation& out) {
  std::vector<std::string> const& blocks = solution.operationBytes.all();
  if (!seek(blocks, where)) return false;
  Reader in(blocks[where.block], where.at);
  out.type = static_cast<operation_type>(in.byte());
  out.sha1 = in.sha1();
  out.permissions = static_cast<::trovel::permissions>(in.byte());
  out.size = in.number();
  out.source = in.location(solution.staging, out.sha1);
  out.destination = in.location(solution.staging, out.sha1);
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
  out.download_sha1 = in.sha1();
  out.url = in.text();
  out.size = in.number();
  contentSize = in.number();
  out.destination = in.location(solution.staging, out.sha1);
  return true;
}

}  // namespace trovel
