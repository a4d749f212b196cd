// The updater executable on macOS: started by the bootstrap when an update is due, it shows the
// progress window, runs the updater flow on a thread of its own while the main thread runs the
// event loop, and exits with the flow's result (0 success, 1 failure). It logs to its own file
// beside the bootstrap's, so the two processes never write one file at once.
#import <AppKit/AppKit.h>

#include <string>
#include <thread>
#include <vector>

#include "application/cocoa_application.h"
#include "application/cocoa_window.h"
#include "application/common_main.h"
#include "application/updater_startup.h"
#include "filesystem/posix_filesystem.h"
#include "net/net_queue.h"
#include "platform/user_agent.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/main_updater_mac";
}

int main(int argc, char** argv) {
  // The file system outlives the queue: transfers still running when the flow returns may write
  // until the queue has stopped.
  orvane::filesystem::posix_filesystem const fs;
  std::vector<std::string> args(argv, argv + argc);
  if (!startUpdater(fs, args)) return 1;

  int result = 1;
  @autoreleasepool {
    prepareCocoaApplication();
    // The window outlives the queue: transfers still running when the flow returns may report
    // progress until the queue has stopped.
    CocoaWindow window("Stonewick Launcher");
    window.setOnCancel([] { CRUMB(Info, Update) << "The user cancelled the update."; });
    orvane::net::NetQueue queue(utils::getUserAgent());
    std::thread flow([&] {
      @autoreleasepool {
        result = commonMain(fs, queue, &window, args);
      }
      stopCocoaEventLoop();
    });
    [NSApp run];
    flow.join();
  }
  return result;
}
