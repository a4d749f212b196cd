#include "platform/message_box.h"

#import <AppKit/AppKit.h>

#include <memory>
#include <mutex>

// Shows one alert; lives on the main thread, where AppKit wants its windows.
@interface StonewickMessageBox : NSObject {
 @public
  NSString* message;
  NSString* title;
}
- (void)show;
@end

@implementation StonewickMessageBox
- (void)show {
  [NSApplication sharedApplication];
  NSAlert* const alert = [[NSAlert alloc] init];
  [alert setMessageText:title];
  [alert setInformativeText:message];
  [alert setAlertStyle:NSAlertStyleWarning];
  [alert addButtonWithTitle:@"OK"];
  [NSApp activateIgnoringOtherApps:YES];
  [alert runModal];
  [alert release];
}
- (void)dealloc {
  [message release];
  [title release];
  [super dealloc];
}
@end

namespace {

// Text that is not valid UTF-8 becomes an empty string rather than nil, which AppKit rejects.
NSString* newText(std::string const& text) {
  NSString* const converted = [[NSString alloc] initWithUTF8String:text.c_str()];
  return converted != nil ? converted : [[NSString alloc] init];
}

std::mutex presenterMutex;
std::shared_ptr<orvane::platform::MessageBoxPresenter const> presenter;

}  // namespace

namespace orvane::platform {

// A program started from the Finder always has the window server.
bool hasDisplay() { return true; }

void setMessageBoxPresenter(MessageBoxPresenter newPresenter) {
  std::lock_guard<std::mutex> const lock(presenterMutex);
  presenter = newPresenter ? std::make_shared<MessageBoxPresenter const>(std::move(newPresenter)) : nullptr;
}

void showMessageBox(std::string const& message, std::string const& title) {
  std::shared_ptr<MessageBoxPresenter const> current;
  {
    std::lock_guard<std::mutex> const lock(presenterMutex);
    current = presenter;
  }
  if (current && (*current)(message, title)) return;
  @autoreleasepool {
    StonewickMessageBox* const box = [[StonewickMessageBox alloc] init];
    box->message = newText(message);
    box->title = newText(title);
    if ([NSThread isMainThread]) {
      [box show];
    } else {
      [box performSelectorOnMainThread:@selector(show) withObject:nil waitUntilDone:YES];
    }
    [box release];
  }
}

}  // namespace orvane::platform
