#include "tools/publish/manifest_files.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

#include "filesystem/savefile.h"
#include "reflection/json.h"
#include "tools/publish/service_layout.h"
#include "trovel/file_contents.h"
#include "trovel/sha1.h"

namespace publish {
namespace {

namespace fs_ = orvane::filesystem;

std::string jsonText(Json::Value const& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> const writer(builder.newStreamWriter());
  std::ostringstream out;
  writer->write(value, &out);
  out << "\n";
  return out.str();
}

// A savefile can fail without an error code; its state number is then the only detail to show.
std::string describe(fs_::savefile const& file) {
  return file.error() ? file.error().message() : "state " + std::to_string(file.state());
}

}  // namespace

std::string releaseManifestText(trovel::ReleaseManifest const& manifest) {
  return jsonText(reflection::json::serialize(manifest));
}

std::string productManifestText(trovel::ProductManifest const& manifest) {
  return jsonText(reflection::json::serialize(manifest));
}

bool loadProductManifest(fs_::base_filesystem const& fs, fs_::path const& file,
                         std::optional<trovel::ProductManifest>& manifest, std::string& error) {
  // Cleared first, so that a value left by the caller cannot be mistaken for a loaded manifest
  // after a failure.
  manifest.reset();
  std::error_code ec;
  fs_::file_status const status = fs.symlink_status(file, ec);
  if (ec) {
    error = "cannot read the product manifest " + file.toUnixyPath() + ": " + ec.message();
    return false;
  }
  // The status is that of the entry itself, so a link whose target is gone does not pass for a
  // missing manifest.
  if (status.type == fs_::file_type::not_found) return true;
  std::optional<std::string> const text = trovel::readFileContents(fs, file, ec);
  if (!text) {
    error = "cannot read the product manifest " + file.toUnixyPath() + ": " + ec.message();
    return false;
  }
  manifest = trovel::product::fromTrovelManifestContents(*text);
  if (!manifest) {
    error = file.toUnixyPath() + " is not a product manifest; it is left as it is";
    return false;
  }
  return true;
}

bool saveProductManifest(fs_::base_filesystem const& fs, fs_::path const& file, trovel::ProductManifest const& manifest,
                         ManifestSigner const* signer, std::string& error) {
  std::error_code ec;
  if (!fs.recursive_mkdir(file.parent_path(), ec)) {
    error = "cannot create the folder of " + file.toUnixyPath() + ": " + ec.message();
    return false;
  }
  std::string const text = productManifestText(manifest);
  std::string const record = sha1RecordText(trovel::SHA1::from_string(text), std::string(file.filename()));

  // All are written before any is renamed, so only a failing rename can separate them.
  fs_::savefile manifestFile(fs, file, /*binary=*/true);
  fs_::savefile recordFile(fs, sha1RecordPath(file), /*binary=*/true);
  std::optional<fs_::savefile> signatureFile;
  if (signer) {
    std::string const signature = signer->signatureOf(text);
    signatureFile.emplace(fs, signaturePath(file), /*binary=*/true);
    if (!signatureFile->write(signature.data(), signature.size())) {
      error = "cannot write " + signaturePath(file).toUnixyPath() + ": " + describe(*signatureFile);
      return false;
    }
  }
  if (!manifestFile.write(text.data(), text.size())) {
    error = "cannot write " + file.toUnixyPath() + ": " + describe(manifestFile);
    return false;
  }
  if (!recordFile.write(record.data(), record.size())) {
    error = "cannot write " + sha1RecordPath(file).toUnixyPath() + ": " + describe(recordFile);
    return false;
  }
  if (!manifestFile.commit()) {
    error = "cannot replace " + file.toUnixyPath() + ": " + describe(manifestFile);
    return false;
  }
  if (!recordFile.commit()) {
    error = file.toUnixyPath() + " was written, but its SHA-1 record " + sha1RecordPath(file).toUnixyPath() +
            " could not be replaced (" + describe(recordFile) + "); verify reports the mismatch until it is";
    return false;
  }
  if (signatureFile && !signatureFile->commit()) {
    error = file.toUnixyPath() + " was written, but its signature " + signaturePath(file).toUnixyPath() +
            " could not be replaced (" + describe(*signatureFile) + "); verify reports the mismatch until it is";
    return false;
  }
  return true;
}

}  // namespace publish
