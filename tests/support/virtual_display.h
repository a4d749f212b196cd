// An X display of the test's own: Xvfb on a free display number, and the X client programs
// (xdotool, ImageMagick's import and convert) run against it. The display is gone when the
// object is.
//
// Not thread-safe: one test drives it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(VirtualDisplay const&) = delete;
  VirtualDisplay& operator=(VirtualDisplay const&) = delete;

  // Starts Xvfb with one 1024x768 screen. Why it could not start, or nothing.
  [[nodiscard]] std::optional<std::string> start();
  // Ends Xvfb and waits for it (as the destructor does); a test that waits for every child
  // process it has calls this first.
  void stop();
  // ":<number>", for DISPLAY.
  [[nodiscard]] std::string const& name() const { return display; }

  struct Result {
    int status = -1;  // exit status; -1 when it did not exit normally or did not start
    std::string out;  // standard output
  };
  // Runs `program` (looked up on $PATH) with `arguments` on this display and waits for it.
  [[nodiscard]] Result run(std::string const& program, std::vector<std::string> const& arguments) const;

 private:
  pid_t server = -1;
  std::string display;
};

}  // namespace testing_support
