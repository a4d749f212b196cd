#include "application/new_instance.h"

#import <AppKit/AppKit.h>

bool startNewInstance(orvane::filesystem::path const& bundle, std::vector<std::string> const& arguments,
                      std::error_code& ec) {
  ec.clear();
  @autoreleasepool {
    NSString* const bundlePath = [NSString stringWithUTF8String:bundle.toUnixyPath().c_str()];
    if (bundlePath == nil) {
      ec = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    NSMutableArray* const list = [NSMutableArray arrayWithCapacity:arguments.size()];
    for (auto const& argument : arguments) {
      NSString* const text = [NSString stringWithUTF8String:argument.c_str()];
      [list addObject:text != nil ? text : @""];
    }
    NSDictionary* const configuration = [NSDictionary dictionaryWithObject:list
                                                                    forKey:NSWorkspaceLaunchConfigurationArguments];
    // The result is not looked at: the caller exits either way, and a refusal has no remedy.
    [[NSWorkspace sharedWorkspace] launchApplicationAtURL:[NSURL fileURLWithPath:bundlePath isDirectory:YES]
                                                  options:NSWorkspaceLaunchNewInstance
                                            configuration:configuration
                                                    error:nullptr];
    return true;
  }
}
