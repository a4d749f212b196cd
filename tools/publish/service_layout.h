// Where the documents of an update-service folder live. A product manifest sits at the path of
// its address (the address's path below the folder); every blob, release manifests included,
// sits in the content-addressed store "objects/<first two digits>/<SHA-1>", and its address is
// the base address followed by that path. Beside each product manifest "<name>.sha1" records
// its SHA-1 in the form `sha1sum -c` reads, so that a changed byte in it can be found.
//
// Plain functions on values; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "filesystem/path.h"
#include "trovel/sha1.h"

namespace publish {

// The product whose channel manifests are derived (the bootstrap's own product name).
inline constexpr char kProduct[] = "launcher";
// The channel served by the default product-manifest address.
inline constexpr char kDefaultChannel[] = "release";
inline constexpr char kStoreFolder[] = "objects";
inline constexpr char kSha1RecordExtension[] = ".sha1";

// True for 40 lowercase hexadecimal digits.
using trovel::isSha1Text;

// The path of an "http://" or "https://" address below the service folder: the part after the
// host, percent-decoded, without query or fragment. Absent when the address is not of that
// form, names no file, or its path has an empty, "." or ".." component.
[[nodiscard]] std::optional<orvane::filesystem::path> servicePathOfUrl(std::string const& url);

// The address of `channel`'s product manifest: `defaultUrl` itself for an empty channel and for
// "release", as the bootstrap reads it.
[[nodiscard]] std::string productManifestUrl(std::string const& defaultUrl, std::string const& channel);

// "objects/ab/ab..." for a SHA-1 text.
[[nodiscard]] orvane::filesystem::path blobPath(std::string const& sha1);

// `baseUrl` and the blob's path joined by exactly one "/".
[[nodiscard]] std::string blobUrl(std::string const& baseUrl, std::string const& sha1);

// The SHA-1 record beside a product manifest: the same folder, "<file name>.sha1".
[[nodiscard]] orvane::filesystem::path sha1RecordPath(orvane::filesystem::path const& manifest);

// The record's text for a manifest file named `fileName`: "<sha1>  <fileName>\n".
[[nodiscard]] std::string sha1RecordText(std::string const& sha1, std::string const& fileName);
// The SHA-1 of a record's text; absent when it is not "<sha1>  <name>" with an optional line end.
[[nodiscard]] std::optional<std::string> parseSha1Record(std::string const& text);

// True when `base` starts with "http://" or "https://" followed by a host.
[[nodiscard]] bool isHttpUrl(std::string const& url);

}  // namespace publish
