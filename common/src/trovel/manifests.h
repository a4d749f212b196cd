// The documents of the update service: the product manifest (every component with its
// releases), the all-platforms product manifest (product manifests by platform) and the release
// manifest (every file, directory and link of one release). Readers turn JSON text into these
// records; selectSuitableRelease picks one release of a component for the user's strategy and
// getManifestUrlForChannel derives the product-manifest address of an update channel.
//
// The records are plain values. init() runs once at start-up, before any thread reads a
// manifest; after it every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "reflection/reflection.h"

namespace orvane::filesystem {
class base_filesystem;
class path;
}  // namespace orvane::filesystem

namespace trovel {

// One downloadable blob.
struct Downloadable {
  REFLECT_FIELD(std::string, sha1);  // 40 lowercase hexadecimal digits
  REFLECT_FIELD(std::uint64_t, size) = 0;
  REFLECT_FIELD(std::string, url);

  bool operator==(Downloadable const&) const = default;
};

REFLECT_ENUM(SourceType, int, File = 0, Directory = 1, Link = 2);

// The reading of a download's name ("raw", "lzma"); not a field of any record.
REFLECT_ENUM(CompressionType, int, Raw = 0, Lzma = 1, Unknown = 2);

// One entry of a release manifest.
struct SourceEntry {
  // Keyed by compression name: "raw" is the file itself, "lzma" the file in LZMA-alone form.
  REFLECT_FIELD((std::map<std::string, Downloadable>), downloads);
  REFLECT_FIELD(std::optional<std::string>, target);  // a link's target, Unix-style
  REFLECT_FIELD(bool, executable) = false;
  REFLECT_FIELD(SourceType, type) = SourceType::File;

  bool operator==(SourceEntry const&) const = default;
};

struct ReleaseManifest {
  // Keyed by the entry's path relative to the installed folder, with "/" separators.
  REFLECT_FIELD((std::map<std::string, SourceEntry>), files);

  bool operator==(ReleaseManifest const&) const = default;
};

// Roll-out state of a release.
struct Availability {
  REFLECT_FIELD(std::uint32_t, group) = 0;
  REFLECT_FIELD(std::int32_t, progress) = 0;  // percent of users offered the release

  bool operator==(Availability const&) const = default;
};

struct ReleaseVersion {
  REFLECT_FIELD(std::string, name);
  REFLECT_FIELD(std::string, released);  // carried, never interpreted

  bool operator==(ReleaseVersion const&) const = default;
};

struct Release {
  REFLECT_FIELD(Availability, availability);
  REFLECT_FIELD(Downloadable, manifest);  // the release manifest of this release
  REFLECT_FIELD(ReleaseVersion, version);

  bool operator==(Release const&) const = default;
};

// Component name -> releases, newest first.
using ProductManifest = std::map<std::string, std::vector<Release>>;
// Platform name -> product manifest.
using AllPlatformsProductManifest = std::map<std::string, ProductManifest>;

enum class SelectionStrategy { StableVersions = 0, Snapshots = 1, ControlledExperiment = 2 };

// Registers the record types with the type registry, once at start-up.
void init();

// Reads a manifest document of type T from JSON text. Absent when the text does not read as a T;
// then every error was logged and reported as "Error parsing manifest: <location>: <message>".
template <class T>
[[nodiscard]] std::optional<T> readManifest(std::string const& text);

extern template std::optional<ProductManifest> readManifest<ProductManifest>(std::string const&);
extern template std::optional<AllPlatformsProductManifest> readManifest<AllPlatformsProductManifest>(
    std::string const&);
extern template std::optional<ReleaseManifest> readManifest<ReleaseManifest>(std::string const&);

[[nodiscard]] std::optional<ProductManifest> readProductManifest(std::string const& text);
[[nodiscard]] std::optional<AllPlatformsProductManifest> readAllPlatformsProductManifest(std::string const& text);
[[nodiscard]] std::optional<ReleaseManifest> readReleaseManifest(std::string const& text);

namespace product {
// Absent for an empty text (silently) and for a text that does not read as a product manifest.
[[nodiscard]] std::optional<ProductManifest> fromTrovelManifestContents(std::string const& text);
[[nodiscard]] std::optional<ProductManifest> fromTrovelManifest(ProductManifest const& manifest);
// Absent with ec set when the file cannot be read; ec is cleared after a successful read.
[[nodiscard]] std::optional<ProductManifest> fromTrovelManifestFile(orvane::filesystem::base_filesystem const& fs,
                                                                    orvane::filesystem::path const& file,
                                                                    std::error_code& ec);
}  // namespace product

namespace product_all_platforms {
[[nodiscard]] std::optional<AllPlatformsProductManifest> fromTrovelManifestContents(std::string const& text);
[[nodiscard]] std::optional<AllPlatformsProductManifest> fromTrovelManifest(
    AllPlatformsProductManifest const& manifest);
[[nodiscard]] std::optional<AllPlatformsProductManifest> fromTrovelManifestFile(
    orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file, std::error_code& ec);
}  // namespace product_all_platforms

// The release of `releases` (expected newest first) to offer for `strategy`; null when the list
// is empty. Versions are never compared.
[[nodiscard]] Release const* selectSuitableRelease(std::vector<Release> const& releases, SelectionStrategy strategy,
                                                   std::uint32_t experimentValue);

// The product-manifest address of `channel`, derived from the default address `url`: the folder
// holding the manifest is replaced by the SHA-1 of "<product>_<name>_<channel>" (name: the file
// name without its extension), and the file name becomes name + ".json".
[[nodiscard]] std::string getManifestUrlForChannel(std::string const& product, std::string const& url,
                                                   std::string const& channel);

}  // namespace trovel
