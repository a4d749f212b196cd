// Helpers for tests that move a process into a network namespace of its own: running the ip
// tool and watching an interface come up. Not thread-safe (unshare affects the calling thread).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Runs the ip tool with `arguments` (without the program name). False when the tool is missing,
// cannot be started or exits with a status other than 0.
bool runIp(std::vector<std::string> const& arguments);

// Whether the interface `name` reports a carrier (IFF_RUNNING).
bool interfaceRunning(std::string const& name);

// Waits up to ten seconds for the interface to report a carrier; the carrier of a new virtual
// cable comes up asynchronously.
bool waitUntilRunning(std::string const& name);

}  // namespace testing_support
