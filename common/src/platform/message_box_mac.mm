#include "platform/message_box.h"

#import <AppKit/AppKit.h>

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

}  // namespace

namespace orvane::platform {

void showMessageBox(std::string const& message, std::string const& title) {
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
