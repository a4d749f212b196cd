// Shows the updater's progress window under GNUstep for scripts/check-macos: fills it from a
// second thread as the update engine would, writes where the buttons of every visible window
// are ("button <title> <x> <y>" in X11 screen coordinates) for xdotool to click, and ends once
// a cancellation has gone through onCancel and been confirmed. Exit status 0 only then, and
// only when the cancel callback ran exactly once.
#import <AppKit/AppKit.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "application/cocoa_application.h"
#include "application/cocoa_window.h"

// Reports the number of visible windows when it changes ("windows <n>"), then every button of
// every visible window once.
@interface ButtonReporter : NSObject {
  std::set<std::string>* reported;
  NSUInteger visibleWindows;
}
- (void)report:(NSTimer*)timer;
@end

@implementation ButtonReporter
- (id)init {
  self = [super init];
  reported = new std::set<std::string>();
  return self;
}
- (void)dealloc {
  delete reported;
  [super dealloc];
}
- (void)reportButtonsIn:(NSView*)view window:(NSWindow*)window {
  for (NSView* child in [view subviews]) {
    if ([child isKindOfClass:[NSButton class]] && ![child isHidden]) {
      NSButton* const button = static_cast<NSButton*>(child);
      NSRect const inWindow = [button convertRect:[button bounds] toView:nil];
      NSRect const frame = [window frame];
      double const screenHeight = [[NSScreen mainScreen] frame].size.height;
      long const x = std::lround(frame.origin.x + NSMidX(inWindow));
      long const y = std::lround(screenHeight - (frame.origin.y + NSMidY(inWindow)));
      std::string const line =
          "button " + std::string([[button title] UTF8String]) + " " + std::to_string(x) + " " + std::to_string(y);
      if (reported->insert(line).second) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
    }
    [self reportButtonsIn:child window:window];
  }
}
- (void)report:(NSTimer*)timer {
  (void)timer;
  NSUInteger visible = 0;
  for (NSWindow* window in [NSApp windows]) {
    if ([window isVisible]) ++visible;
  }
  if (visible != visibleWindows) {
    visibleWindows = visible;
    reported->clear();
    std::printf("windows %lu\n", static_cast<unsigned long>(visible));
    std::fflush(stdout);
  }
  for (NSWindow* window in [NSApp windows]) {
    if ([window isVisible]) [self reportButtonsIn:[window contentView] window:window];
  }
}
@end

int main() {
  int callbackRuns = 0;
  bool cancelled = false;
  @autoreleasepool {
    prepareCocoaApplication();
    std::thread stopper;

    auto* const window = new CocoaWindow("Stonewick Launcher");
    window->setOnCancel([&] {
      ++callbackRuns;
      std::printf("cancel callback ran\n");
      std::fflush(stdout);
      // A moment for the screenshot of the cancelling window.
      stopper = std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stopCocoaEventLoop();
      });
    });

    // The update engine reports from the network queue's thread.
    std::atomic<bool> stop{false};
    std::thread engine([&] {
      @autoreleasepool {
        window->beginUpdate();
        window->setStatusText("Updating Stonewick Launcher...");
        window->setIndeterminate(true);
        window->setDetailText("Downloading the release manifest");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int percent = 0; percent <= 42 && !stop; percent += 6) {
          window->setIndeterminate(false);
          window->setProgress(percent);
          window->setDetailText("Downloading release-notes.txt (" + std::to_string(percent) + "%)");
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    });

    ButtonReporter* const reporter = [[ButtonReporter alloc] init];
    NSTimer* const timer = [NSTimer timerWithTimeInterval:0.25
                                                   target:reporter
                                                 selector:@selector(report:)
                                                 userInfo:nil
                                                  repeats:YES];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSDefaultRunLoopMode];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSModalPanelRunLoopMode];

    [NSApp run];

    stop = true;
    engine.join();
    if (stopper.joinable()) stopper.join();
    [timer invalidate];
    cancelled = window->isCancelled();
    delete window;
    [reporter release];
  }
  std::printf("onCancel confirmed: %s, cancel callback runs: %d\n", cancelled ? "yes" : "no", callbackRuns);
  return cancelled && callbackRuns == 1 ? 0 : 1;
}
