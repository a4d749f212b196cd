/*
 * Builds a small release for tests: a manifest of files, folders and links, plus the blobs it
 * refers to, served over HTTP from memory. Entries are added one at a time or taken from a folder
 * on disk; adding a file also hashes it, optionally compresses it and hands the blobs to the
 * server. Publishing turns the manifest gathered so far into JSON and serves that as well. The
 * same folder walk also yields a textual snapshot, with which a test can compare directory trees.
 * Documents are shared between the test and the server's threads under a mutex.
 */
#include "support/release_builder.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "LzmaEnc.h"
#include "reflection/json.h"
#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {
namespace {

// Has the signature the LZMA SDK expects of its allocator callbacks; the first argument, the
// allocator itself, is not needed because malloc keeps no state here.
void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
ISzAlloc kAllocator = {allocate, release};

}  // namespace

std::string sha1Hex(std::string const& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    ADD_FAILURE() << "EVP_Digest failed";
    return {};
  }
  static char const kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7". SHA-1's 20 bytes thus make 40
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

namespace {

// Produces a .lzma file by hand: 5 bytes of encoder properties, the uncompressed size in 8 bytes,
// then the stream. LzmaEncode supplies the properties and the stream, but not the size field.
std::string sdkCompress(std::string const& data, bool endMark) {
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  properties.dictSize = 1 << 20;
  // Leaves room for data that does not compress: 1000 bytes of input get 1000 + 500 + 1024 = 2524
  // bytes of output, and empty input still gets 1024.
  std::string packed(data.size() + data.size() / 2 + 1024, '\0');
  SizeT packedSize = packed.size();
  unsigned char header[13];
  SizeT propertiesSize = LZMA_PROPS_SIZE;
  SRes const result = LzmaEncode(reinterpret_cast<unsigned char*>(packed.data()), &packedSize,
                                 reinterpret_cast<unsigned char const*>(data.data()), data.size(), &properties, header,
                                 &propertiesSize, endMark ? 1 : 0, nullptr, &kAllocator, &kAllocator);
  if (result != SZ_OK) {
    ADD_FAILURE() << "LzmaEncode failed with " << result;
    return {};
  }
  // All bits set means "size unknown" in this format, so a decoder has to rely on the end mark;
  // otherwise the field holds the real size.
  std::uint64_t const size = endMark ? ~std::uint64_t{0} : data.size();
  // Stored little-endian whatever the host's byte order: a size of 300 (0x12C) puts 0x2C in
  // header[5] and 0x01 in header[6].
  for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<unsigned char>(size >> (8 * i));
  // LzmaEncode has replaced packedSize, the capacity on entry, with the number of bytes written;
  // the unused rest must not end up in the blob.
  packed.resize(packedSize);
  return std::string(reinterpret_cast<char const*>(header), sizeof header) + packed;
}

// Runs `command` (no shell) and returns its exit status; -1 when it could not run.
int run(std::vector<std::string> const& command) {
  std::vector<char*> argv;
  // The cast only satisfies the parameter type of posix_spawnp, which does not modify the strings.
  for (auto const& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and is reported as -1 too, so callers can simply
  // test for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both tools leave their result in "in.lzma": xz derives that name from its input, while
// lzma_alone is given it. The folder is private to the call, so parallel calls do not collide.
std::string toolCompress(std::string const& data, bool xz) {
  TempDir dir;
  writeFile(dir / "in", data);
  std::vector<std::string> const command =
      xz ? std::vector<std::string>{"xz", "--format=lzma", "-k", "-f", dir / "in"}
         : std::vector<std::string>{"lzma_alone", "e", dir / "in", dir / "in.lzma"};
  if (run(command) != 0) {
    ADD_FAILURE() << command[0] << " failed";
    return {};
  }
  return readFile(dir / "in.lzma");
}

std::string textOf(Json::Value const& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = " ";
  return Json::writeString(writer, value);
}

}  // namespace

std::string lzmaCompress(std::string const& data, LzmaWriter writer) {
  switch (writer) {
    case LzmaWriter::Sdk:
      return sdkCompress(data, false);
    case LzmaWriter::SdkEndMark:
      return sdkCompress(data, true);
    case LzmaWriter::Xz:
      return toolCompress(data, true);
    case LzmaWriter::LzmaAlone:
      return toolCompress(data, false);
  }
  // Reached only for a value outside the enumerators.
  return {};
}

BlobServer::BlobServer() = default;

bool BlobServer::start() {
  // One pattern takes GET requests for all paths and looks the document up at request time, so
  // documents can be added or replaced while the server is running.
  server.routes().Get(R"(/.*)", [this](httplib::Request const& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    auto const found = documents.find(request.path);
    if (found == documents.end()) {
      response.status = 404;
      return;
    }
    // The lock is still held here, so put() cannot replace the body while it is being handed to
    // the response.
    response.set_content(found->second, "application/octet-stream");
  });
  return server.start();
}

void BlobServer::put(std::string const& urlPath, std::string body) {
  std::lock_guard lock(mutex);
  documents[urlPath] = std::move(body);
}

ReleaseBuilder::ReleaseBuilder(BlobServer& server_, Blobs blobs_, LzmaWriter writer_)
    : blobs(blobs_), writer(writer_), server(server_) {}

// The name comes from the uncompressed contents, for the "lzma" blob as well, so files with equal
// contents share one path per compression.
std::string ReleaseBuilder::blobPath(std::string const& contents, std::string const& compression) {
  return "/blobs/" + sha1Hex(contents) + "." + compression;
}

// The manifest entry is put together with its URLs at once, and a key added twice keeps only the
// later entry.
void ReleaseBuilder::addFile(std::string const& key, std::string const& contents, bool executable) {
  trovel::SourceEntry entry;
  entry.type = trovel::SourceType::File;
  entry.executable = executable;

  trovel::Downloadable raw;
  raw.sha1 = sha1Hex(contents);
  raw.size = contents.size();
  // With Blobs::Lzma the raw entry still carries the hash and size of the unpacked file, but no
  // URL, and nothing is served for it.
  if (blobs != Blobs::Lzma) {
    raw.url = server.url(blobPath(contents, "raw"));
    server.put(blobPath(contents, "raw"), contents);
  }
  entry.downloads["raw"] = raw;

  if (blobs != Blobs::Raw) {
    // Hash and size describe the packed bytes, and must be taken before `packed` is moved into the
    // server.
    std::string packed = lzmaCompress(contents, writer);
    trovel::Downloadable lzma;
    lzma.sha1 = sha1Hex(packed);
    lzma.size = packed.size();
    lzma.url = server.url(blobPath(contents, "lzma"));
    server.put(blobPath(contents, "lzma"), std::move(packed));
    entry.downloads["lzma"] = lzma;
  }
  manifest.files[key] = entry;
}

void ReleaseBuilder::addDirectory(std::string const& key) {
  trovel::SourceEntry entry;
  entry.type = trovel::SourceType::Directory;
  manifest.files[key] = entry;
}

void ReleaseBuilder::addLink(std::string const& key, std::string const& target) {
  trovel::SourceEntry entry;
  entry.type = trovel::SourceType::Link;
  entry.target = target;
  manifest.files[key] = entry;
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Visits every entry below `folder` with its key relative to the folder, its full path and its
// lstat result (null when lstat failed), directories before their contents; links are not
// followed. Fails the test and stops when a directory cannot be opened.
void walkFolder(std::string const& folder,
                std::function<void(std::string const&, std::string const&, struct stat const*)> const& visit) {
  // A stack of folders still to be read, as keys relative to `folder`; the empty key stands for
  // the folder itself and keeps a leading slash out of the keys. Below "a", an item "b" gets the
  // key "a/b".
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string const relative = pending.back();
    pending.pop_back();
    std::string const full = relative.empty() ? folder : folder + "/" + relative;
    std::unique_ptr<DIR, DirCloser> const dir(::opendir(full.c_str()));
    if (!dir) {
      ADD_FAILURE() << "cannot open " << full;
      return;
    }
    while (dirent const* item = ::readdir(dir.get())) {
      std::string const name = item->d_name;
      if (name == "." || name == "..") continue;
      std::string const key = relative.empty() ? name : relative + "/" + name;
      std::string const path = folder + "/" + key;
      struct stat st {};
      // lstat describes a link itself, so a link to a folder is not seen as a directory and is
      // never queued. That keeps the walk inside the tree and free of loops.
      bool const known = ::lstat(path.c_str(), &st) == 0;
      visit(key, path, known ? &st : nullptr);
      if (known && S_ISDIR(st.st_mode)) pending.push_back(key);
    }
  }
}

// The target of the link at `path`; nothing when it cannot be read.
std::optional<std::string> linkTarget(std::string const& path) {
  std::string target(4096, '\0');
  ssize_t const length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  // readlink adds no terminating null; its return value is the only record of the length.
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace

void ReleaseBuilder::addFolder(std::string const& folder) {
  // Walks with the system calls directly, independent of the code under test.
  walkFolder(folder, [this](std::string const& key, std::string const& path, struct stat const* st) {
    if (st == nullptr) {
      ADD_FAILURE() << "cannot examine " << path;
    } else if (S_ISDIR(st->st_mode)) {
      addDirectory(key);
    } else if (S_ISREG(st->st_mode)) {
      // The owner's execute bit alone decides whether the file is marked executable;
      // snapshotFolder() uses the same test.
      addFile(key, readFile(path), (st->st_mode & S_IXUSR) != 0);
    } else if (S_ISLNK(st->st_mode)) {
      if (auto const target = linkTarget(path))
        addLink(key, *target);
      else
        ADD_FAILURE() << "cannot read link " << path;
    } else {
      ADD_FAILURE() << path << " is neither a file, a directory nor a link";
    }
  });
}

// The hash is taken over exactly the text that is served. The manifest is not cleared, so a later
// call publishes the earlier entries together with the ones added since.
PublishedManifest ReleaseBuilder::publish(std::string const& urlPath) {
  trovel::init();
  PublishedManifest published;
  published.text = textOf(reflection::json::serialize(manifest));
  published.sha1 = sha1Hex(published.text);
  published.url = server.url(urlPath);
  server.put(urlPath, published.text);
  return published;
}

// Describes each entry by type and content, leaving out times and other mode bits, so two trees
// can be compared with ==. The map sorts by key, which removes the influence of readdir's order.
std::map<std::string, std::string> snapshotFolder(std::string const& folder) {
  std::map<std::string, std::string> entries;
  walkFolder(folder, [&entries](std::string const& key, std::string const& path, struct stat const* st) {
    if (st == nullptr) {
      entries[key] = "unreadable";
    } else if (S_ISDIR(st->st_mode)) {
      entries[key] = "dir";
    } else if (S_ISLNK(st->st_mode)) {
      entries[key] = "link -> " + linkTarget(path).value_or("");
    } else if (S_ISREG(st->st_mode)) {
      std::string const contents = readFile(path);
      // An executable file of 5 bytes reads "file x 5 " followed by its SHA-1; a non-executable
      // one has "-" in place of "x".
      entries[key] = std::string("file ") + ((st->st_mode & S_IXUSR) != 0 ? "x " : "- ") +
                     std::to_string(contents.size()) + " " + sha1Hex(contents);
    } else {
      entries[key] = "special";
    }
  });
  return entries;
}

}  // namespace testing_support
