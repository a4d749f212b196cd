#include "platform/process.h"

#include <algorithm>
#include <iterator>

#include "platform/process_options.h"

namespace orvane::platform {

namespace detail {

std::optional<std::string> optionValue(std::vector<std::string> const& args, std::string_view option) {
  auto const found = std::find(args.begin(), args.end(), option);
  if (found == args.end() || std::next(found) == args.end()) return std::nullopt;
  return *std::next(found);
}

}  // namespace detail

orvane::filesystem::path getApplicationDir(std::vector<std::string> const& args) {
  if (auto const given = detail::optionValue(args, "--nativeStartupPath")) {
    return orvane::filesystem::path::fromUnixyPath(*given);
  }
  orvane::filesystem::path dir = getMainBundlePath();
  dir.components.emplace_back("Contents");
  return dir;
}

}  // namespace orvane::platform
