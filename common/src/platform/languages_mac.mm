#include "platform/languages.h"

#import <Foundation/Foundation.h>

namespace orvane::platform {

std::vector<std::string> getOSLanguages() {
  std::vector<std::string> languages;
  @autoreleasepool {
    for (NSString* identifier in [NSLocale preferredLanguages]) {
      NSDictionary* const parts = [NSLocale componentsFromLocaleIdentifier:identifier];
      NSString* const language = [parts objectForKey:NSLocaleLanguageCode];
      NSString* const region = [parts objectForKey:NSLocaleCountryCode];
      if (language == nil || region == nil) break;
      languages.emplace_back([[NSString stringWithFormat:@"%@-%@", language, region] UTF8String]);
    }
  }
  return languages;
}

}  // namespace orvane::platform
