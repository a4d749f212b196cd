#include "application/new_instance.h"

#include <string_view>

#include "application/child_process.h"

namespace {
constexpr std::string_view kBootstrapProgram = "Contents/MacOS/launcher-bootstrap";
}

bool startNewInstance(orvane::filesystem::path const& bundle, std::vector<std::string> const& arguments,
                      std::error_code& ec) {
  return startProgramDetached(bundle / kBootstrapProgram, arguments, ec);
}
