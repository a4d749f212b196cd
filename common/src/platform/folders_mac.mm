#include "platform/folders.h"

#import <Foundation/Foundation.h>

namespace orvane::platform {
namespace {

using orvane::filesystem::path;

path fromText(NSString* text) {
  if (text == nil || [text length] == 0) return path::fromUnixyPath(".");
  return path::fromUnixyPath([text UTF8String]);
}

}  // namespace

path getAppDataRootPath() {
  @autoreleasepool {
    NSArray* const folders = NSSearchPathForDirectoriesInDomains(NSApplicationSupportDirectory, NSUserDomainMask, YES);
    return fromText([folders count] > 0 ? [folders objectAtIndex:0] : nil);
  }
}

path getAppDataFolder(std::string const& name) {
  path folder = getAppDataRootPath();
  if (folder.empty()) return folder;  // "." parses to the empty path
  folder.components.push_back(name);
  return folder;
}

std::string getUserProfileEnvName() { return "$HOME"; }

path getUserProfilePath() {
  @autoreleasepool {
    return fromText(NSHomeDirectory());
  }
}

}  // namespace orvane::platform
