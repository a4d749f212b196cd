/*
 * Loads a whole file into memory and parses it as strict JSON, collecting failures instead of
 * logging or throwing them. Size, open, read and parse failures end the work at once; a failed
 * close is only noted, because the content is already in memory by then.
 */
#include "application/utils/json_file.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <system_error>

#include "filesystem/base_filesystem.h"

namespace json_file {

Result readStrict(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                  Json::Value& out) {
  Result result;
  // Returns a copy of the result so far, so a close failure noted earlier is still reported along
  // with a later parse failure.
  auto fail = [&result](Step step, std::string message) {
    result.failures.push_back({step, std::move(message)});
    return result;
  };

  std::error_code ec;
  std::uint64_t const size = fs.file_size(file, ec);
  if (ec) return fail(Step::Size, "Failed to determine configuration file size: " + ec.message());
  // A directory or device has no size; reading "all of it" would ask for an impossible buffer.
  if (size == static_cast<std::uint64_t>(-1))
    return fail(Step::Size, "Failed to determine configuration file size: " +
                                std::make_error_code(std::errc::invalid_argument).message());

  auto handle = fs.open_file(file, "rb", ec);
  if (!handle) return fail(Step::Open, "Failed to open configuration file: " + ec.message());

  std::string content;
  if (!fs.read_file(handle, content, static_cast<std::size_t>(size), ec)) {
    // A separate code, so that closing cannot overwrite the read error reported below.
    std::error_code closeError;
    (void)fs.close_file(handle, closeError);
    return fail(Step::Read, "Failed to read configuration file: " + ec.message());
  }
  if (!fs.close_file(handle, ec))
    result.failures.push_back({Step::Close, "Failed to close configuration file: " + ec.message()});

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> const reader(builder.newCharReader());
  std::string errors;
  // Malformed text makes parse return false with a message in `errors`, but JsonCpp throws for
  // some input, such as nesting beyond its stack limit.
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
