/*
 * Loads the whole file into memory under the size limit, then hands the text to JsonCpp in strict
 * mode. The first failure of either stage ends the call with one message tagged with its step.
 * `out` reaches only the parser, so a failed read leaves it untouched.
 */
#include "application/utils/json_file.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <system_error>

#include "filesystem/base_filesystem.h"
#include "utils/path_sanitizer.h"

namespace json_file {

Result readStrict(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                  Json::Value& out) {
  Result result;
  // Returns a copy of `result` with `parsed` still false, so each failure path is a single return.
  auto fail = [&result](Step step, std::string message) {
    result.failures.push_back({step, std::move(message)});
    return result;
  };

  std::error_code ec;
  std::string content;
  // The error code alone decides the step: whatever is not listed below, such as a refused
  // permission, counts as Open.
  if (!fs.read_regular_file(file, kJsonFileLimit, content, ec)) {
    if (ec == std::errc::no_such_file_or_directory)
      return fail(Step::Size, "Failed to determine configuration file size: " + ec.message());
    // A folder, a pipe, a device or a huge file: named, since it is not what anyone meant to put there.
    if (ec == std::errc::invalid_argument || ec == std::errc::file_too_large)
      return fail(Step::Size, "Failed to determine configuration file size: " + ec.message() + " (" +
                                  util::PathSanitizer::getInstance().filter(file) + ")");
    if (ec == std::errc::io_error) return fail(Step::Read, "Failed to read configuration file: " + ec.message());
    return fail(Step::Open, "Failed to open configuration file: " + ec.message());
  }

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> const reader(builder.newCharReader());
  std::string errors;
  // JsonCpp reports bad syntax through the return value but throws for some input, such as nesting
  // beyond its stack limit; both end as a Parse failure.
  try {
    if (!reader->parse(content.data(), content.data() + content.size(), &out, &errors))
      return fail(Step::Parse, "Failed to parse configuration file: " + errors);
  } catch (Json::RuntimeError const& error) {
    return fail(Step::Parse, std::string("Failed to parse configuration file (RuntimeError): ") + error.what());
  } catch (Json::LogicError const& error) {
    return fail(Step::Parse, std::string("Failed to parse configuration file (LogicError): ") + error.what());
  }
  result.parsed = true;
  return result;
}

}  // namespace json_file
