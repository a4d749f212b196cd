/*
 * Checks a whole service folder and collects what is wrong as texts in one report, going on after
 * a finding wherever it can. One walk over the folder checks the store's entries and gathers
 * product manifests, SHA-1 records and signatures. Each product manifest is then followed down
 * through its releases, their release manifests and the entries in these to the stored blobs.
 * Facts about blobs are kept by SHA-1, so the walk and the manifests share one reading of each.
 * Nothing in the folder is changed.
 */
#include "tools/publish/verifier.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "filesystem/base_filesystem.h"
#include "filesystem/recursive_directory_iterator.h"
#include "tools/publish/blob_store.h"
#include "tools/publish/manifest_files.h"
#include "tools/publish/service_layout.h"
#include "tools/publish/signing.h"
#include "trovel/file_contents.h"
#include "trovel/lzma_decoder.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace publish {
namespace {

namespace fs_ = orvane::filesystem;

// Blobs are read in pieces of 1 MiB, so their size does not decide how much memory is used.
constexpr std::size_t kChunk = 1 << 20;

bool endsWith(std::string_view text, std::string_view end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // `end`.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What a blob's bytes are; read once per blob however often it is named.
struct BlobFacts {
  // Stays false until the blob is read to its end; `sha1` and `size` mean something only when it
  // is true.
  bool readable = false;
  // Worded to follow a path, as in "blob objects/ab/ab... missing".
  std::string failure;
  std::string sha1;
  std::uint64_t size = 0;
};

// What an LZMA blob decodes to.
struct DecodedFacts {
  // False for every kind of failure alike: a blob that cannot be opened, read or decoded.
  bool decoded = false;
  std::string sha1;
  std::uint64_t size = 0;
};

class Verifier {
 public:
  // The store is built from `this->service` because the parameter has been moved from by then.
  // This relies on `service` being declared before `store`, as members are initialized in order of
  // declaration.
  Verifier(fs_::base_filesystem const& fs, fs_::path service)
      : fs(fs), service(std::move(service)), store(fs, this->service) {}

  // Call it once per object: the report is moved out at the end.
  VerifyReport run() {
    std::error_code ec;
    // `status` follows links, so the service folder itself may be a link to a folder; the entries
    // inside are looked at with symlink_status instead.
    fs_::file_status const status = fs.status(service, ec);
    if (ec || status.type != fs_::file_type::directory) {
      report.problems.push_back(service.toUnixyPath() + ": not a folder");
      return std::move(report);
    }
    std::vector<fs_::path> manifests;
    std::set<fs_::path> records;
    std::set<fs_::path> signatures;
    // The number of leading components to strip: with the folder "/srv/updates" it is 2, and
    // "/srv/updates/objects/ab" becomes "objects/ab".
    std::size_t const depth = service.components.size();
    std::error_code walkError;
    // An error of the walk ends it, but what was found up to then is still checked and reported
    // below.
    for (fs_::recursive_directory_iterator it(fs, service, walkError); !walkError && !it.at_end(); ++it) {
      fs_::path relative = it->path;
      relative.erase_first_n(depth);
      fs_::file_status const entry = fs.symlink_status(it->path, ec);
      if (ec) {
        problem(relative, "cannot be read: " + ec.message());
        continue;
      }
      // Tested before the file names, so that a ".json" file inside the store is judged as a blob
      // and not as a product manifest. Outside the store, files with other endings are passed over
      // in silence.
      bool const inStore = !relative.components.empty() && relative.components.front() == kStoreFolder;
      if (inStore) {
        checkStoreEntry(relative, entry.type);
      } else if (entry.type == fs_::file_type::regular && endsWith(relative.filename(), ".json")) {
        manifests.push_back(relative);
      } else if (entry.type == fs_::file_type::regular &&
                 endsWith(relative.filename(), std::string(".json") + kSha1RecordExtension)) {
        records.insert(relative);
      } else if (entry.type == fs_::file_type::regular &&
                 endsWith(relative.filename(), std::string(".json") + trovel::kSignatureExtension)) {
        signatures.insert(relative);
      }
    }
    if (walkError) report.problems.push_back(service.toUnixyPath() + ": cannot be read: " + walkError.message());

    // This has to wait for the end of the walk, which may meet a record before or after its
    // manifest. Each manifest takes its own record and signature out of the sets; what remains
    // belongs to no manifest.
    for (fs_::path const& manifest : manifests) {
      records.erase(sha1RecordPath(manifest));
      signatures.erase(signaturePath(manifest));
      checkProductManifest(manifest);
    }
    for (fs_::path const& record : records) problem(record, "a SHA-1 record without its product manifest");
    for (fs_::path const& signature : signatures) problem(signature, "a signature without its product manifest");
    if (manifests.empty()) report.problems.push_back(service.toUnixyPath() + ": holds no product manifest");
    report.productManifests = manifests.size();
    return std::move(report);
  }

 private:
  void problem(fs_::path const& where, std::string const& what) {
    report.problems.push_back(where.toUnixyPath() + ": " + what);
  }
  void problem(std::string const& where, std::string const& what) { report.problems.push_back(where + ": " + what); }

  // Judges an entry by its place and name, then by its bytes. A sound blob that no manifest names
  // is not reported.
  void checkStoreEntry(fs_::path const& relative, fs_::file_type type) {
    fs_::component_list const& parts = relative.components;
    if (type == fs_::file_type::directory) {
      // Allows "objects" itself and folders with names of two characters, such as "objects/ab".
      // Whether those are the right two is tested with each blob inside.
      bool const named = parts.size() == 1 || (parts.size() == 2 && parts[1].size() == 2);
      if (!named) problem(relative, "a folder that does not belong in the store");
      return;
    }
    // Links end up here as well, even when they point to a good blob.
    if (type != fs_::file_type::regular) {
      problem(relative, "not a regular file");
      return;
    }
    // Only files directly in "objects" are taken for leftovers; they are not counted as blobs.
    if (parts.size() == 2 && parts[1].rfind(BlobStore::kTemporaryPrefix, 0) == 0) {
      problem(relative, "a temporary file left by an interrupted publish; it can be removed");
      return;
    }
    ++report.blobs;
    std::string const name(parts.back());
    // For the name "ab12..." the path has to be "objects/ab/ab12...": three parts, the middle one
    // being the first two digits.
    if (parts.size() != 3 || !isSha1Text(name) || parts[1] != name.substr(0, 2)) {
      problem(relative, "not named like a blob (objects/<first two digits>/<SHA-1>)");
      return;
    }
    BlobFacts const& facts = blob(name);
    if (!facts.readable)
      problem(relative, facts.failure);
    else if (facts.sha1 != name)
      problem(relative, "its SHA-1 is " + facts.sha1 + ", not its name");
  }

  // The returned reference stays valid while further blobs are added, because std::map does not
  // move its elements.
  BlobFacts const& blob(std::string const& sha1) {
    auto const known = blobs.find(sha1);
    if (known != blobs.end()) return known->second;
    // The entry is made before the file is opened, so a failure is remembered too and a missing
    // blob is not looked for again.
    BlobFacts& facts = blobs[sha1];
    fs_::path const file = store.pathOf(sha1);
    std::error_code ec;
    fs_::file_handle handle = fs.open_file(file, "rb", ec);
    if (!handle) {
      facts.failure = ec.value() == ENOENT ? "missing" : "cannot be opened: " + ec.message();
      return facts;
    }
    trovel::SHA1 hasher;
    std::string chunk;
    // An empty chunk marks the end of the file. An empty blob thus passes through once and is
    // readable with size 0.
    do {
      if (!fs.read_file(handle, chunk, kChunk, ec) || ec) {
        facts.failure = "cannot be read: " + ec.message();
        return facts;
      }
      hasher.update(chunk);
      facts.size += chunk.size();
    } while (!chunk.empty());
    facts.sha1 = hasher.final();
    facts.readable = true;
    return facts;
  }

  // `expectedSize` bounds the output, so a damaged blob cannot decode without end.
  DecodedFacts const& decoded(std::string const& sha1, std::uint64_t expectedSize) {
    auto const known = decodedBlobs.find(sha1);
    if (known != decodedBlobs.end()) return known->second;
    DecodedFacts& facts = decodedBlobs[sha1];
    trovel::SHA1 hasher;
    std::uint64_t size = 0;
    // The output is hashed and counted as it comes and then dropped, so the decoded file is never
    // held in memory as a whole.
    trovel::LZMADecoder decoder([&](std::string_view bytes) {
      hasher.update(bytes.data(), bytes.size());
      size += bytes.size();
      return true;
    });
    decoder.setOutputLimit(expectedSize);
    std::error_code ec;
    fs_::file_handle handle = fs.open_file(store.pathOf(sha1), "rb", ec);
    if (!handle) return facts;
    std::string chunk;
    do {
      if (!fs.read_file(handle, chunk, kChunk, ec) || ec || !decoder.write(chunk)) return facts;
    } while (!chunk.empty());
    // `decoded` is set only after the decoder has accepted the end of the input as well; until
    // then each return leaves it false.
    if (!decoder.finish()) return facts;
    facts.decoded = true;
    facts.sha1 = hasher.final();
    facts.size = size;
    return facts;
  }

  // Checks that `download` names a stored blob of its size and SHA-1; true when it does.
  bool checkDownload(std::string const& where, trovel::Downloadable const& download) {
    // Must come first: the text is used to build a path in the store below, and only 40
    // hexadecimal digits may get that far.
    if (!isSha1Text(download.sha1)) {
      problem(where, "\"" + download.sha1 + "\" is not a SHA-1");
      return false;
    }
    // The base address is not known here, so only the end is compared, as in
    // ".../objects/ab/ab12...". A wrong address is reported but does not change the result, which
    // is about the stored bytes.
    if (!endsWith(download.url, "/" + blobPath(download.sha1).toUnixyPath())) {
      problem(where, "the address " + download.url + " does not name the blob " + download.sha1);
    }
    BlobFacts const& facts = blob(download.sha1);
    std::string const path = blobPath(download.sha1).toUnixyPath();
    if (!facts.readable) {
      problem(where, "blob " + path + " " + facts.failure);
      return false;
    }
    // Size and SHA-1 are tested separately, so a blob that is wrong in both gives two findings.
    bool ok = true;
    if (facts.size != download.size) {
      problem(where, "blob " + path + " has " + std::to_string(facts.size) + " bytes, the manifest says " +
                         std::to_string(download.size));
      ok = false;
    }
    if (facts.sha1 != download.sha1) {
      problem(where, "blob " + path + " has the SHA-1 " + facts.sha1 + ", the manifest says " + download.sha1);
      ok = false;
    }
    return ok;
  }

  void checkProductManifest(fs_::path const& relative) {
    fs_::path const file = service / relative;
    std::error_code ec;
    std::optional<std::string> const text = trovel::readFileContents(fs, file, ec);
    if (!text) {
      problem(relative, "cannot be read: " + ec.message());
      return;
    }
    // Taken over the exact bytes of the file, before any parsing, as the record was.
    std::string const sha1 = trovel::SHA1::from_string(*text);
    std::optional<std::string> const record = trovel::readFileContents(fs, service / sha1RecordPath(relative), ec);
    if (!record) {
      problem(relative, "has no SHA-1 record " + std::string(sha1RecordPath(relative).filename()));
    } else if (*record != sha1RecordText(sha1, std::string(relative.filename()))) {
      std::optional<std::string> const recorded = parseSha1Record(*record);
      problem(relative, recorded
                            ? "its SHA-1 is " + sha1 + ", its record says " + *recorded
                            : "its SHA-1 record " + std::string(sha1RecordPath(relative).filename()) + " is damaged");
    }
    // Done before parsing, so a manifest that cannot be parsed still has its signature checked.
    checkSignature(relative, *text);
    std::optional<trovel::ProductManifest> const product = trovel::product::fromTrovelManifestContents(*text);
    if (!product) {
      problem(relative, "is not a product manifest");
      return;
    }
    for (auto const& [component, releases] : *product) {
      // A fresh set for each component: two components may have the same version, one component
      // may not list it twice.
      std::set<std::string> versions;
      for (trovel::Release const& release : releases) {
        ++report.releases;
        std::string const where = relative.toUnixyPath() + " [" + component + " " + release.version.name + "]";
        if (!versions.insert(release.version.name).second) problem(where, "the version is listed twice");
        if (release.availability.progress < 0 || release.availability.progress > 100)
          problem(where, "the progress " + std::to_string(release.availability.progress) + " is not a percentage");
        checkRelease(where, release.manifest);
      }
    }
  }

  // The manifest is served at the path it has below the service folder.
  void checkSignature(fs_::path const& relative, std::string const& text) {
    // The leading "/" makes an address path out of the relative one: "a/b.json" is checked as
    // "/a/b.json".
    SignatureFinding const finding =
        checkSignatureFile(fs, service / signaturePath(relative), "/" + relative.toUnixyPath(), text);
    if (!finding.problem.empty()) problem(relative, finding.problem);
    // Counts manifests per key, and only those whose signature matches.
    if (finding.present && finding.problem.empty()) ++report.signingKeys[finding.keyId];
  }

  void checkRelease(std::string const& where, trovel::Downloadable const& manifest) {
    // A release manifest with damaged bytes is not parsed, as findings about its entries would
    // mean little.
    if (!checkDownload(where + " release manifest", manifest)) return;
    // Several releases may name the same manifest blob. Its entries are checked the first time
    // only, while the download above is checked for each, since the address and size given there
    // can differ.
    if (!checkedReleases.insert(manifest.sha1).second) return;
    std::error_code ec;
    std::optional<std::string> const text = trovel::readFileContents(fs, store.pathOf(manifest.sha1), ec);
    std::optional<trovel::ReleaseManifest> const files = text ? trovel::readReleaseManifest(*text) : std::nullopt;
    // Findings about entries are placed at the blob and not at the release, because the blob may
    // be shared.
    std::string const place = blobPath(manifest.sha1).toUnixyPath();
    if (!files) {
      problem(place, "is not a release manifest");
      return;
    }
    for (auto const& [key, entry] : files->files) checkEntry(place + " [" + key + "]", key, entry);
  }

  void checkEntry(std::string const& where, std::string const& key, trovel::SourceEntry const& entry) {
    fs_::path const path = fs_::path::fromUnixyPath(key);
    bool const climbs = std::find(path.components.begin(), path.components.end(), "..") != path.components.end();
    // The last test refuses a key that does not come back unchanged when parsed and written again.
    // A bad key is reported and the entry's other checks go on.
    if (!path.root.empty() || path.components.empty() || climbs || path.toUnixyPath() != key)
      problem(where, "not a plain relative path");
    switch (entry.type) {
      case trovel::SourceType::Directory:
        if (!entry.downloads.empty() || entry.target) problem(where, "a folder with downloads or a target");
        return;
      case trovel::SourceType::Link: {
        if (!entry.target || entry.target->empty()) {
          problem(where, "a link without target");
        } else if (fs_::path::fromUnixyPath(*entry.target).root.size() > 0) {
          problem(where, "a link to an absolute path");
        }
        if (!entry.downloads.empty()) problem(where, "a link with downloads");
        return;
      }
      case trovel::SourceType::File:
        break;
    }
    // Without "raw" there is nothing to compare a decoded LZMA blob with, so the other downloads
    // are left unchecked.
    auto const raw = entry.downloads.find("raw");
    if (raw == entry.downloads.end()) {
      problem(where, "a file without \"raw\" download");
      return;
    }
    for (auto const& [name, download] : entry.downloads) {
      if (name != "raw" && name != "lzma") {
        problem(where, "an unknown download \"" + name + "\"");
        continue;
      }
      // Decoding is tried only for an LZMA blob whose stored bytes match the manifest; otherwise
      // one damaged blob would be reported twice.
      if (!checkDownload(where + " " + name, download) || name != "lzma") continue;
      // Size and SHA-1 come from the manifest's "raw" entry and not from the raw blob, so this
      // works even when that blob is missing.
      DecodedFacts const& facts = decoded(download.sha1, raw->second.size);
      if (!facts.decoded)
        problem(where + " lzma", "blob " + blobPath(download.sha1).toUnixyPath() + " does not decode");
      else if (facts.sha1 != raw->second.sha1 || facts.size != raw->second.size)
        problem(where + " lzma",
                "blob " + blobPath(download.sha1).toUnixyPath() + " decodes to other bytes than the raw file");
    }
  }

  // Held by reference; the file system has to outlive the Verifier.
  fs_::base_filesystem const& fs;
  fs_::path service;
  BlobStore store;
  VerifyReport report;
  std::map<std::string, BlobFacts> blobs;
  std::map<std::string, DecodedFacts> decodedBlobs;
  // SHA-1s of the release manifests whose entries were taken up already.
  std::set<std::string> checkedReleases;
};

}  // namespace

VerifyReport verifyService(fs_::base_filesystem const& fs, std::string const& service) {
  fs_::path folder = fs_::path::fromUnixyPath(service);
  if (folder.root.empty()) {
    std::error_code ec;
    // A relative folder is taken from the current directory: "updates" in "/srv" becomes
    // "/srv/updates".
    folder = fs.getcwd(ec) / folder;
  }
  // Each call has a Verifier of its own, so no blob facts carry over and a second call reads the
  // folder anew.
  return Verifier(fs, folder).run();
}

}  // namespace publish
