// stonewick-publish: publishes releases into an update-service folder (see command_line.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "tools/publish/command_line.h"
#include "trovel/manifests.h"

int main(int argc, char** argv) {
  // Manifest parse errors are logged by the readers; here they belong on the terminal.
  logging::setLogHandler([](std::string_view line) { std::cerr << line << "\n"; });
  trovel::init();
  std::vector<std::string> const args(argv + 1, argv + argc);
  orvane::filesystem::posix_filesystem const fs;
  return publish::runPublisher(fs, args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
