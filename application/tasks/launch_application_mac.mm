#include "application/tasks/launch_application.h"

#import <Foundation/Foundation.h>

#include <string_view>

#include "logging/log.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/launch_application_mac";

using orvane::filesystem::path;

NSString* text(std::string const& value) {
  NSString* const converted = [NSString stringWithUTF8String:value.c_str()];
  return converted != nil ? converted : @"";
}

}  // namespace

bool launchApplication(path const& program, std::vector<std::string> const& arguments, std::string const& directory,
                       bool wait) {
  @autoreleasepool {
    NSTask* const task = [[[NSTask alloc] init] autorelease];
    if (!directory.empty()) {
      LOG_INFO << "Launch directory " << path::fromUnixyPath(directory);
      [task setCurrentDirectoryPath:text(directory)];
    }
    NSMutableArray* const taskArguments = [NSMutableArray arrayWithCapacity:arguments.size()];
    for (auto const& argument : arguments) [taskArguments addObject:text(argument)];
    [task setArguments:taskArguments];
    [task setLaunchPath:text(program.toUnixyPath())];
    LOG_INFO << "Launch file: " << program;
    // NSTask raises when the program or the directory is unusable.
    @try {
      [task launch];
    } @catch (NSException* exception) {
      LOG_ERROR << "Could not start " << program << ": " << [[exception reason] UTF8String];
      return false;
    }
    if (wait) [task waitUntilExit];
    return true;
  }
}
