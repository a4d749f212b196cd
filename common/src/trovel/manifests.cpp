#include "trovel/manifests.h"

#include "filesystem/path.h"
#include "reflection/json.h"
#include "sentry/sentry_log.h"
#include "trovel/file_contents.h"
#include "trovel/release_manifest_reader.h"
#include "trovel/sha1.h"

namespace {
constexpr std::string_view kLogSource = "common/src/trovel/manifests";
}  // namespace

namespace trovel {

void init() {
  reflection::registerType<Downloadable>();
  reflection::registerType<SourceEntry>();
  reflection::registerType<ReleaseManifest>();
  reflection::registerType<Availability>();
  reflection::registerType<ReleaseVersion>();
  reflection::registerType<Release>();
  reflection::registerType<ProductManifest>();
  reflection::registerType<AllPlatformsProductManifest>();
}

template <class T>
std::optional<T> readManifest(std::string const& text) {
  // One label for every document type.
  reflection::json::ParseRootContext context("ProductManifest.json");
  // Parsing and deserializing report into the same context, so the single check below covers
  // malformed JSON as well as fields that do not fit T.
  Json::Value value = reflection::json::valueFromString(text, context);
  T document{};
  reflection::json::deserialize(document, value, context);
  if (context.hasErrors()) {
    for (auto const& [location, message] : context.getErrors()) {
      REPORT(Error) << "Error parsing manifest: " << location << ": " << message;
    }
    // A document that was filled only in part is dropped here, so callers never see it.
    return std::nullopt;
  }
  return document;
}

// The template body is visible only in this file; another document type needs its own
// instantiation here and an extern declaration in the header, or its callers will not link.
template std::optional<ProductManifest> readManifest<ProductManifest>(std::string const&);
template std::optional<AllPlatformsProductManifest> readManifest<AllPlatformsProductManifest>(std::string const&);
template std::optional<ReleaseManifest> readManifest<ReleaseManifest>(std::string const&);

std::optional<ProductManifest> readProductManifest(std::string const& text) {
  return readManifest<ProductManifest>(text);
}

std::optional<AllPlatformsProductManifest> readAllPlatformsProductManifest(std::string const& text) {
  return readManifest<AllPlatformsProductManifest>(text);
}

std::optional<ReleaseManifest> readReleaseManifest(std::string const& text) {
  // A large manifest's tree would cost several times its text; the whole-document reader is
  // only needed to report what is wrong with one.
  if (auto manifest = readReleaseManifestByEntry(text)) return manifest;
  return readManifest<ReleaseManifest>(text);
}

namespace product {

std::optional<ProductManifest> fromTrovelManifestContents(std::string const& text) {
  if (text.empty()) return std::nullopt;
  return readProductManifest(text);
}

std::optional<ProductManifest> fromTrovelManifest(ProductManifest const& manifest) { return manifest; }

std::optional<ProductManifest> fromTrovelManifestFile(orvane::filesystem::base_filesystem const& fs,
                                                      orvane::filesystem::path const& file, std::error_code& ec) {
  std::optional<std::string> const contents = readFileContents(fs, file, ec, kManifestFileLimit);
  if (!contents) return std::nullopt;
  return fromTrovelManifestContents(*contents);
}

}  // namespace product

namespace product_all_platforms {

std::optional<AllPlatformsProductManifest> fromTrovelManifestContents(std::string const& text) {
  if (text.empty()) return std::nullopt;
  return readAllPlatformsProductManifest(text);
}

std::optional<AllPlatformsProductManifest> fromTrovelManifest(AllPlatformsProductManifest const& manifest) {
  return manifest;
}

std::optional<AllPlatformsProductManifest> fromTrovelManifestFile(orvane::filesystem::base_filesystem const& fs,
                                                                  orvane::filesystem::path const& file,
                                                                  std::error_code& ec) {
  std::optional<std::string> const contents = readFileContents(fs, file, ec, kManifestFileLimit);
  if (!contents) return std::nullopt;
  return fromTrovelManifestContents(*contents);
}

}  // namespace product_all_platforms

// The result points into `releases`, so it is valid only while that vector lives and is not
// modified.
Release const* selectSuitableRelease(std::vector<Release> const& releases, SelectionStrategy strategy,
                                     std::uint32_t experimentValue) {
  if (releases.empty()) return nullptr;
  switch (strategy) {
    case SelectionStrategy::Snapshots:
      return &releases.front();
    case SelectionStrategy::StableVersions:
      // Unsigned on purpose: a negative progress counts as a complete roll-out.
      for (Release const& release : releases) {
        if (static_cast<std::uint32_t>(release.availability.progress) > 99) return &release;
      }
      // With no complete roll-out the last entry is offered, whatever its progress, even 0.
      return &releases.back();
    case SelectionStrategy::ControlledExperiment:
    default:
      for (Release const& release : releases) {
        auto const progress = static_cast<std::uint32_t>(release.availability.progress);
        // The same group and experiment value always give the same bucket from 0 to 99, so raising
        // progress only adds users. Group 5 with value 12 gives 5 ^ 12 = 9: offered at progress
        // 10, passed over at 9.
        std::uint32_t const bucket = (release.availability.group ^ experimentValue) % 100;
        if (progress != 0 && bucket < progress) return &release;
      }
      return &releases.back();
  }
}

std::string getManifestUrlForChannel(std::string const& product, std::string const& url, std::string const& channel) {
  std::size_t const lastSlash = url.rfind('/');
  std::size_t const lastDot = url.rfind('.');
  std::size_t const nameStart = lastSlash == std::string::npos ? 0 : lastSlash + 1;
  // A dot before the last slash belongs to a folder or host name, so the file name then counts as
  // having no extension.
  std::size_t const nameEnd = lastDot == std::string::npos || lastDot < nameStart ? url.size() : lastDot;
  std::string const name = url.substr(nameStart, nameEnd - nameStart);

  std::string directory = lastSlash == std::string::npos ? std::string() : url.substr(0, lastSlash);
  std::size_t const parentSlash = directory.rfind('/');
  // Drops the manifest's own folder but keeps the slash before it: "a/b/products.json" leaves
  // "a/", and "b/products.json" leaves an empty prefix, so the result starts with the digest.
  directory.resize(parentSlash == std::string::npos ? 0 : parentSlash + 1);

  std::string const digest = SHA1::from_string(product + "_" + name + "_" + channel);
  return directory + digest + "/" + name + ".json";
}

}  // namespace trovel
