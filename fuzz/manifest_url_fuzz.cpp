// trovel::getManifestUrlForChannel on arbitrary product names, addresses and channels. Input
// layout (FuzzedDataProvider): product and channel as length-prefixed strings, the rest is the
// address. Beyond not crashing, the result must have the promised shape:
//   <address up to and including its second-to-last "/"> <digest> "/" <name> ".json"
// where name is the address's last component up to its last ".", and digest is the SHA-1 of
// "<product>_<name>_<channel>" in 40 lowercase hexadecimal digits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace {

using fuzz_support::printable;

bool isLowerHex(std::string const& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::discardLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string const product = provider.ConsumeRandomLengthString(64);
  std::string const channel = provider.ConsumeRandomLengthString(64);
  std::string const url = provider.ConsumeRemainingBytesAsString();
  std::string const where =
      "product " + printable(product) + ", address " + printable(url) + ", channel " + printable(channel);

  std::string const result = trovel::getManifestUrlForChannel(product, url, channel);

  // The last component of the address, and the name taken from it.
  std::size_t const lastSlash = url.rfind('/');
  std::string const last = lastSlash == std::string::npos ? url : url.substr(lastSlash + 1);
  std::string const name = last.substr(0, std::min(last.rfind('.'), last.size()));
  // The address up to and including its second-to-last slash.
  std::size_t const parentSlash =
      lastSlash == std::string::npos || lastSlash == 0 ? std::string::npos : url.rfind('/', lastSlash - 1);
  std::string const kept = parentSlash == std::string::npos ? std::string() : url.substr(0, parentSlash + 1);

  std::string const tail = "/" + name + ".json";
  FUZZ_CHECK(result.size() == kept.size() + 40 + tail.size(), "result length: " + printable(result) + " for " + where);
  FUZZ_CHECK(result.compare(0, kept.size(), kept) == 0,
             "result does not keep the address's folder: " + printable(result) + " for " + where);
  FUZZ_CHECK(result.compare(result.size() - tail.size(), tail.size(), tail) == 0,
             "result does not end in the name: " + printable(result) + " for " + where);
  std::string const digest = result.substr(kept.size(), 40);
  FUZZ_CHECK(isLowerHex(digest) && digest == trovel::SHA1::from_string(product + "_" + name + "_" + channel),
             "result's digest is not the SHA-1 of product, name and channel: " + printable(result) + " for " + where);
  return 0;
}
