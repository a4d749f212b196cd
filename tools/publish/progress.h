// Progress of the long steps of publishing (hashing, storing and compressing files) on the
// standard error stream: on a terminal a bar redrawn in place, otherwise one line when a step
// starts and one when it ends, so logs of scripted runs stay short.
//
// Thread safety: advance() and itemDone() may be called from several worker threads at once;
// begin() and end() from the thread that runs the steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace publish {

class Progress {
 public:
  virtual ~Progress() = default;
  // A step over `items` files holding `bytes` bytes.
  virtual void begin(std::string const& step, std::size_t items, std::uint64_t bytes) = 0;
  virtual void advance(std::uint64_t bytes) = 0;
  virtual void itemDone() = 0;
  virtual void end() = 0;
};

// Reports nothing.
class SilentProgress : public Progress {
 public:
  void begin(std::string const&, std::size_t, std::uint64_t) override {}
  void advance(std::uint64_t) override {}
  void itemDone() override {}
  void end() override {}
};

// A terminal bar when `terminal`, plain lines otherwise, written to `out`.
[[nodiscard]] std::unique_ptr<Progress> makeProgress(std::ostream& out, bool terminal);

// "1.5 MiB", "312 bytes": sizes as people read them.
[[nodiscard]] std::string readableSize(std::uint64_t bytes);

}  // namespace publish
