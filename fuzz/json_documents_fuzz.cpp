// valueFromString and deserialize into every document type the system reads: the product
// manifests, the release manifest, a locale catalog, the credits and the error-report answer.
// Beyond not crashing: whatever a document binds to must serialize into JSON that reads back
// without error into an equal object, and serializing that again gives the same JSON.
#include <json/value.h>
#include <json/writer.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/credits/credits.h"
#include "application/localization/localization.h"
#include "fuzz_support.h"
#include "reflection/json.h"
#include "sentry/sentry_message.h"
#include "trovel/manifests.h"

namespace {

using fuzz_support::printable;
using reflection::json::ParseRootContext;

std::string errorsOf(ParseRootContext const& context) {
  std::string out;
  for (auto const& [location, message] : context.getErrors()) out += "\n  " + location + ": " + message;
  return out;
}

// Bytes of strings are written as they are: the default writer turns text that is not UTF-8
// into replacement characters, which is the library's way, not a fault of the binding.
std::string written(Json::Value const& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// `lossless`: the read-back object equals the original. Not so where a map holds empty maps,
// which are written as nothing at all.
template <class T>
void checkDocument(char const* name, Json::Value const& parsed, std::string const& input, bool lossless = true) {
  T object{};
  Json::Value value = parsed;  // deserialize may rewrite the value it reads
  ParseRootContext context(name);
  reflection::json::deserialize(object, value, context);

  Json::Value const first = reflection::json::serialize(object);
  std::string const where = std::string(name) + " from input " + printable(input) + "\nserialized " + written(first);
  if (first.isNull()) {
    // Only an empty map is written as nothing; there is nothing to read back.
    FUZZ_CHECK(reflection::json::serialize(T{}).isNull(), "a document written as null: " + where);
    return;
  }

  T again{};
  Json::Value copy = first;
  ParseRootContext secondContext(name);
  reflection::json::deserialize(again, copy, secondContext);
  FUZZ_CHECK(!secondContext.hasErrors(), "serialized form does not read back: " + where + errorsOf(secondContext));
  FUZZ_CHECK(reflection::json::serialize(again) == first, "second serialization differs: " + where);
  if constexpr (std::equality_comparable<T>) {
    if (lossless) FUZZ_CHECK(again == object, "read-back object differs: " + where);
  }

  // The same through text, as documents travel.
  T fromText{};
  ParseRootContext textContext(name);
  reflection::json::fromString(fromText, written(first), textContext);
  FUZZ_CHECK(!textContext.hasErrors(), "written form does not read back: " + where + errorsOf(textContext));
  FUZZ_CHECK(reflection::json::serialize(fromText) == first, "written form reads back differently: " + where);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::discardLog();
  trovel::init();
  registerLicenseTypes();
  reflection::registerType<sentry::details::PostResponseBody>();
  reflection::registerType<LocalizationFile>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const input(reinterpret_cast<char const*>(data), size);
  ParseRootContext context("input");
  Json::Value const parsed = reflection::json::valueFromString(input, context);
  if (!context.hasErrors()) {
    // A value the reader accepted is written as text that reads back as the same value.
    ParseRootContext again("written");
    Json::Value const reread = reflection::json::valueFromString(written(parsed), again);
    FUZZ_CHECK(!again.hasErrors() && reread == parsed,
               "written value does not read back for input " + printable(input) + errorsOf(again));
  }

  checkDocument<trovel::ProductManifest>("ProductManifest.json", parsed, input);
  checkDocument<trovel::AllPlatformsProductManifest>("AllPlatforms.json", parsed, input, false);
  checkDocument<trovel::ReleaseManifest>("ReleaseManifest.json", parsed, input);
  checkDocument<LocalizationFile>("en-US.json", parsed, input);
  checkDocument<Credits>("Credits", parsed, input);
  checkDocument<sentry::details::PostResponseBody>("PostResponseBody", parsed, input);
  return 0;
}
