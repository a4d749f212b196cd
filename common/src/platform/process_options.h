// The command-line options through which the updater is told the bootstrap's paths; shared by
// the platform forms of process.h. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::detail {

// The entry that follows the first entry equal to `option` (exact, case-sensitive); nothing
// when there is none or it is the last entry.
std::optional<std::string> optionValue(std::vector<std::string> const& args, std::string_view option);

}  // namespace orvane::platform::detail
