/*
 * Splits an address around the SHA-1 in it and joins it again on request. The constructor makes
 * the parts and, given a recent list, reuses an equal entry or puts the new one at the front. The
 * SHA-1 itself is not kept, so text needs the same two SHA-1 texts that the constructor got.
 */
#include "trovel/blob_url.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace trovel {

enum class named_after : std::uint8_t { neither, blob, contents };

// `before` + the SHA-1 it is named after + `after`; `before` alone when named after neither.
struct blob_url::parts {
  std::string before;
  std::string after;
  named_after name = named_after::neither;

  bool operator==(parts const&) const = default;
};

namespace {

// The last occurrence: the host or folders may hold other digits, the name is the blob's.
std::size_t lastOccurrence(std::string_view url, std::string_view sha1) {
  return sha1.empty() ? std::string_view::npos : url.rfind(sha1);
}

}  // namespace

blob_url::blob_url(std::string_view url, std::string_view blobSha1, std::string_view contentsSha1, recent* shared) {
  parts split{std::string(url), std::string(), named_after::neither};
  // The blob's SHA-1 is tried first and wins when both occur in the address.
  std::size_t at = lastOccurrence(url, blobSha1);
  std::size_t length = blobSha1.size();
  split.name = named_after::blob;
  if (at == std::string_view::npos) {
    at = lastOccurrence(url, contentsSha1);
    length = contentsSha1.size();
    split.name = named_after::contents;
  }
  if (at == std::string_view::npos) {
    split.name = named_after::neither;
  } else {
    split.before.resize(at);
    split.after = url.substr(at + length);
  }
  if (shared == nullptr) {
    shape = std::make_shared<parts const>(std::move(split));
    return;
  }
  auto* const first = std::begin(shared->shapes);
  auto* const last = std::end(shared->shapes);
  auto* const found = std::find_if(
      first, last, [&](std::shared_ptr<parts const> const& kept) { return kept != nullptr && *kept == split; });
  if (found != last) {
    shape = *found;
    // Moves the match to the front and keeps the order of the rest: A B C D with C found becomes C
    // A B D.
    std::rotate(first, found, found + 1);
    return;
  }
  shape = std::make_shared<parts const>(std::move(split));
  // Shifts the shapes back by one and drops the oldest; addresses that use it still own it.
  std::move_backward(first, last - 1, last);
  *first = shape;
}

std::string blob_url::text(std::string_view blobSha1, std::string_view contentsSha1) const {
  if (shape == nullptr) return std::string();
  if (shape->name == named_after::neither) return shape->before;
  std::string_view const name = shape->name == named_after::blob ? blobSha1 : contentsSha1;
  std::string url;
  url.reserve(shape->before.size() + name.size() + shape->after.size());
  url.append(shape->before).append(name).append(shape->after);
  return url;
}

bool operator==(blob_url const& a, blob_url const& b) {
  if (a.shape == b.shape) return true;
  // Equal shapes can be separate objects, for instance when built without a shared list, so the
  // contents are compared too.
  return a.shape != nullptr && b.shape != nullptr && *a.shape == *b.shape;
}

}  // namespace trovel
