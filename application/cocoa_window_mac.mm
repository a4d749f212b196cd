#include "application/cocoa_window.h"

#import <AppKit/AppKit.h>

#include <algorithm>
#include <mutex>

namespace {

NSString* text(std::string const& value) {
  NSString* const converted = [NSString stringWithUTF8String:value.c_str()];
  return converted != nil ? converted : @"";
}

NSTextField* newLabel(NSRect frame) {
  NSTextField* const label = [[NSTextField alloc] initWithFrame:frame];
  [label setEditable:NO];
  [label setSelectable:NO];
  [label setBezeled:NO];
  [label setDrawsBackground:NO];
  return label;
}

// What the window shows; written by any thread, drawn by the main thread.
struct Shown {
  std::string status;
  std::string detail;
  double percent = 0.0;
  bool indeterminate = false;
  bool visible = true;
  bool cancelling = false;
};

}  // namespace

// The AppKit side: owns the views and redraws them from the shared values on the main thread.
@interface StonewickProgressController : NSObject {
 @public
  CocoaWindow* owner;
  std::mutex* mutex;
  Shown* shown;
  NSWindow* window;
  NSTextField* status;
  NSTextField* detail;
  NSProgressIndicator* bar;
  NSButton* cancel;
  BOOL confirmed;
}
- (void)redraw;
- (void)cancelPressed:(id)sender;
- (void)askCancel;
@end

@implementation StonewickProgressController
- (void)redraw {
  if (owner == nullptr) return;  // queued before the window was destroyed
  Shown copy;
  {
    std::lock_guard lock(*mutex);
    copy = *shown;
  }
  [status setStringValue:text(copy.status)];
  [detail setStringValue:text(copy.cancelling ? std::string("Cancelling the update...") : copy.detail)];
  [bar setIndeterminate:copy.indeterminate ? YES : NO];
  if (copy.indeterminate) {
    [bar startAnimation:nil];
  } else {
    [bar stopAnimation:nil];
    [bar setDoubleValue:std::clamp(copy.percent, 0.0, 100.0)];
  }
  [cancel setEnabled:copy.cancelling ? NO : YES];
  if (copy.visible) {
    [window orderFront:nil];
  } else {
    [window orderOut:nil];
  }
}
- (void)cancelPressed:(id)sender {
  (void)sender;
  if (owner != nullptr) owner->cancelPressed();
}
- (void)askCancel {
  NSAlert* const alert = [[NSAlert alloc] init];
  [alert setMessageText:@"Cancel the update?"];
  [alert setInformativeText:@"The update stops, and the launcher updates again on its next start."];
  [alert setAlertStyle:NSAlertStyleWarning];
  [alert addButtonWithTitle:@"Continue"];
  [alert addButtonWithTitle:@"Cancel Update"];
  confirmed = [alert runModal] == NSAlertSecondButtonReturn;
  [alert release];
}
@end

struct CocoaWindow::State {
  std::mutex mutex;
  Shown shown;  // guarded by mutex
  StonewickProgressController* controller = nil;

  // Redraws on the main thread, later when called from another one.
  void redraw() {
    if ([NSThread isMainThread]) {
      [controller redraw];
    } else {
      [controller performSelectorOnMainThread:@selector(redraw) withObject:nil waitUntilDone:NO];
    }
  }
  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change(shown);
    }
    redraw();
  }
};

CocoaWindow::CocoaWindow(std::string const& title) : state(std::make_unique<State>()) {
  @autoreleasepool {
    [NSApplication sharedApplication];
    StonewickProgressController* const c = [[StonewickProgressController alloc] init];
    c->owner = this;
    c->mutex = &state->mutex;
    c->shown = &state->shown;
    c->window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 460, 150)
                                            styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskMiniaturizable
                                              backing:NSBackingStoreBuffered
                                                defer:NO];
    [c->window setTitle:text(title)];
    [c->window setReleasedWhenClosed:NO];
    NSView* const content = [c->window contentView];
    c->status = newLabel(NSMakeRect(20, 108, 420, 22));
    c->bar = [[NSProgressIndicator alloc] initWithFrame:NSMakeRect(20, 84, 420, 20)];
    [c->bar setIndeterminate:NO];
    [c->bar setMinValue:0.0];
    [c->bar setMaxValue:100.0];
    c->detail = newLabel(NSMakeRect(20, 56, 420, 22));
    c->cancel = [[NSButton alloc] initWithFrame:NSMakeRect(340, 14, 100, 30)];
    [c->cancel setTitle:@"Cancel"];
    [c->cancel setBezelStyle:NSBezelStyleRounded];
    [c->cancel setTarget:c];
    [c->cancel setAction:@selector(cancelPressed:)];
    for (NSView* view : {static_cast<NSView*>(c->status), static_cast<NSView*>(c->bar), static_cast<NSView*>(c->detail),
                         static_cast<NSView*>(c->cancel)}) {
      [content addSubview:view];
    }
    state->controller = c;
    [c->window center];
    [c redraw];
    [NSApp activateIgnoringOtherApps:YES];
    [c->window makeKeyAndOrderFront:nil];
  }
}

CocoaWindow::~CocoaWindow() {
  @autoreleasepool {
    StonewickProgressController* const c = state->controller;
    [c->window orderOut:nil];
    [c->window close];
    for (NSView* view : {static_cast<NSView*>(c->status), static_cast<NSView*>(c->bar), static_cast<NSView*>(c->detail),
                         static_cast<NSView*>(c->cancel)}) {
      [view release];
    }
    [c->window release];
    // A redraw still queued for the main thread holds its own reference to the controller;
    // it finds no owner and draws nothing.
    c->window = nil;
    c->status = nil;
    c->detail = nil;
    c->bar = nil;
    c->cancel = nil;
    c->owner = nullptr;
    [c release];
  }
}

void CocoaWindow::setProgress(double percent) {
  state->update([percent](Shown& s) { s.percent = percent; });
}

void CocoaWindow::setStatusText(std::string const& value) {
  state->update([&value](Shown& s) { s.status = value; });
}

void CocoaWindow::setDetailText(std::string const& value) {
  state->update([&value](Shown& s) { s.detail = value; });
}

void CocoaWindow::beginUpdate() {
  state->update([](Shown& s) { s.visible = true; });
}

void CocoaWindow::setIndeterminate(bool indeterminate) {
  state->update([indeterminate](Shown& s) { s.indeterminate = indeterminate; });
}

void CocoaWindow::hide() {
  state->update([](Shown& s) { s.visible = false; });
}

bool CocoaWindow::confirmCancel() {
  StonewickProgressController* const c = state->controller;
  if ([NSThread isMainThread]) {
    [c askCancel];
  } else {
    [c performSelectorOnMainThread:@selector(askCancel) withObject:nil waitUntilDone:YES];
  }
  return c->confirmed == YES;
}

void CocoaWindow::cancelPressed() {
  if (isCancelled()) return;
  onCancel();
  if (!isCancelled()) return;
  state->update([](Shown& s) { s.cancelling = true; });
  notifyCancelled();
}
