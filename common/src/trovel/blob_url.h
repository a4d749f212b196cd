// The download address of a blob, held by a release once per source. The addresses of a
// content-addressed service differ only in the SHA-1 they are named after: the blob's own
// ("https://host/blobs/<sha1>") or that of the contents it yields ("<contents sha1>.lzma"). An
// address is kept as the texts before and after that SHA-1, which the sources of a release share
// through `recent`; the SHA-1 is given back when the text is asked for. An address named after
// neither is kept whole.
//
// A plain value: the shared texts are never changed, so copies may live in different threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace trovel {

class blob_url {
  struct parts;

 public:
  // The few address shapes seen last, handed to each new address so that those of one shape share
  // their texts. One object is not synchronised.
  class recent {
   public:
    static constexpr std::size_t kShapes = 4;

   private:
    friend class blob_url;
    std::shared_ptr<parts const> shapes[kShapes];
  };

  // The empty address.
  blob_url() = default;
  // `url`, of the blob whose SHA-1 text is `blobSha1`, yielding the contents whose SHA-1 text is
  // `contentsSha1`; its texts are shared with an equal shape of `shared` when there is one, and
  // kept there as the newest shape.
  blob_url(std::string_view url, std::string_view blobSha1, std::string_view contentsSha1, recent* shared = nullptr);

  // The address as it was given, for the same two SHA-1 texts.
  [[nodiscard]] std::string text(std::string_view blobSha1, std::string_view contentsSha1) const;
  [[nodiscard]] bool empty() const { return shape == nullptr; }

  // For the same two SHA-1s, equal addresses are equal texts.
  friend bool operator==(blob_url const& a, blob_url const& b);

 private:
  std::shared_ptr<parts const> shape;
};

}  // namespace trovel
