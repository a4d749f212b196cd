// The updater executable on macOS: started by the bootstrap when an update is due, it shows the
// progress window, runs the updater flow on a thread of its own while the main thread runs the
// event loop, and exits with the flow's result (0 success, 1 failure). It logs to its own file
// beside the bootstrap's, so the two processes never write one file at once.
#import <AppKit/AppKit.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "application/build_config.h"
#include "application/cocoa_window.h"
#include "application/common_main.h"
#include "application/utils/settings.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "platform/user_agent.h"
#include "sentry/sentry_client.h"
#include "sentry/sentry_log.h"
#include "trovel/manifests.h"

namespace {
constexpr std::string_view kLogSource = "application/main_updater_mac";
}

// Keeps the event loop from treating the command line as documents to open, and ends it once
// the flow has finished.
@interface StonewickUpdaterDelegate : NSObject <NSApplicationDelegate>
- (void)finish;
@end

@implementation StonewickUpdaterDelegate
- (BOOL)application:(NSApplication*)application openFile:(NSString*)file {
  (void)application;
  (void)file;
  return YES;
}
- (void)finish {
  [NSApp stop:nil];
  // stop: takes effect after the next event; this one wakes the loop.
  NSEvent* const wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                           location:NSMakePoint(0, 0)
                                      modifierFlags:0
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:0
                                              data1:0
                                              data2:0];
  [NSApp postEvent:wake atStart:NO];
}
@end

int main(int argc, char** argv) {
  BootstrapConfig const& config = BootstrapBuildConfig;
  sentry::SentryClient::initialize("launcher-bootstrap@" + config.version, config.reportHost, config.reportProjectId,
                                   config.reportPublicKey);
  CRUMB(Info, Startup) << "Running launcher updater (version " << config.version << ")";

  orvane::filesystem::posix_filesystem fs;
  std::vector<std::string> args(argv, argv + argc);
  if (std::find(args.begin(), args.end(), "--launcherui") == args.end()) {
    logging::open(fs, Settings::getAppDataFolder() / "launcher_updater_log.txt", false);
  }
  if (!orvane::net::initialize()) {
    REPORT(Error) << "Unable to initialize the network library.";
    return 1;
  }
  trovel::init();

  int result = 1;
  @autoreleasepool {
    [NSApplication sharedApplication];
    StonewickUpdaterDelegate* const delegate = [[StonewickUpdaterDelegate alloc] init];
    [NSApp setDelegate:delegate];
    // The window outlives the queue: transfers still running when the flow returns may report
    // progress until the queue has stopped.
    CocoaWindow window("Stonewick Launcher");
    window.setOnCancel([] { CRUMB(Info, Update) << "The user cancelled the update."; });
    {
      orvane::net::NetQueue queue(utils::getUserAgent());
      std::thread flow([&] {
        result = commonMain(queue, &window, args);
        [delegate performSelectorOnMainThread:@selector(finish) withObject:nil waitUntilDone:NO];
      });
      [NSApp run];
      flow.join();
    }
    [NSApp setDelegate:nil];
    [delegate release];
  }
  return result;
}
