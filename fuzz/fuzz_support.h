// Helpers shared by the fuzz targets: a failed property check, the quiet log every target runs
// with, a scratch folder per process and printable input in messages. Fuzz targets run on one
// thread.
#pragma once

#include <string>
#include <string_view>

// Aborts with the message unless the condition holds; the message is only built on failure.
#define FUZZ_CHECK(condition, message)               \
  do {                                               \
    if (!(condition)) ::fuzz_support::fail(message); \
  } while (0)

namespace fuzz_support {

// Prints `what` and aborts, which libFuzzer records as a crash with the input that caused it.
[[noreturn]] void fail(std::string_view what);

// Sends every log line nowhere: the log would otherwise keep them all in memory, waiting for a
// log file that a fuzz target never opens.
void discardLog();

// A folder made for this process on first use (under $TMPDIR, else /tmp) and removed with its
// contents when the process exits normally.
std::string const& processTempDir();

// The text as a C++ string literal, for failure messages.
std::string printable(std::string_view text);

}  // namespace fuzz_support
