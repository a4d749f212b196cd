#include "application/cocoa_application.h"

#import <AppKit/AppKit.h>

@interface StonewickApplicationDelegate : NSObject <NSApplicationDelegate>
- (void)stop;
@end

@implementation StonewickApplicationDelegate
- (BOOL)application:(NSApplication*)application openFile:(NSString*)file {
  (void)application;
  (void)file;
  return YES;
}
- (void)stop {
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

namespace {
// Lives as long as the process: the application keeps only a weak reference to its delegate.
StonewickApplicationDelegate* delegate = nil;
}  // namespace

void prepareCocoaApplication() {
  [NSApplication sharedApplication];
  if (delegate == nil) delegate = [[StonewickApplicationDelegate alloc] init];
  [NSApp setDelegate:delegate];
}

void stopCocoaEventLoop() {
  @autoreleasepool {
    [delegate performSelectorOnMainThread:@selector(stop) withObject:nil waitUntilDone:NO];
  }
}
