// Names of Apple's macOS SDK that GNUstep does not have, declared as Apple documents them, so
// that the Objective-C++ files of the macOS build compile against GNUstep on Linux. Used only
// by scripts/check-macos (force-included, and behind the <CoreFoundation/CoreFoundation.h> and
// <mach-o/dyld.h> names it lays out); no program built for macOS sees it. Declarations only
// (and one GNUstep macro taken back): nothing here is implemented, so code that calls these
// functions compiles but does not link against GNUstep.
#pragma once

#include <stdint.h>

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// GNUstep's RELEASE(object) shorthand has no counterpart in Apple's SDK and would clash with the
// project's own RELEASE (utils/mutex.h).
#undef RELEASE

// <mach-o/dyld.h>
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

// <CoreFoundation/CoreFoundation.h>: the calls that load a bundle and look up its functions.
extern "C" {
typedef const void* CFTypeRef;
typedef signed long CFIndex;
typedef unsigned char Boolean;
typedef uint32_t CFStringEncoding;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef enum : CFIndex { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1, kCFURLWindowsPathStyle = 2 } CFURLPathStyle;
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

extern const CFAllocatorRef kCFAllocatorDefault;
void CFRelease(CFTypeRef cf);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
}

// Foundation (macOS 10.10): the numeric system version.
typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (AppleSDKDeclarations)
@property(readonly) NSOperatingSystemVersion operatingSystemVersion;
@end

// AppKit (macOS 10.6): starting an application with arguments.
typedef NSString* NSWorkspaceLaunchConfigurationKey;
extern "C" NSWorkspaceLaunchConfigurationKey const NSWorkspaceLaunchConfigurationArguments;

@interface NSWorkspace (AppleSDKDeclarations)
- (NSRunningApplication*)launchApplicationAtURL:(NSURL*)url
                                        options:(NSWorkspaceLaunchOptions)options
                                  configuration:(NSDictionary*)configuration
                                          error:(NSError**)error;
@end

// AppKit (macOS 10.12): the current names of constants GNUstep knows by their older names.
// NSAlertStyle and NSEventType are NSUInteger there as here; NSBezelStyle is an enumeration of
// its own in GNUstep, so its value is given in that type.
enum : NSUInteger { NSAlertStyleWarning = 0, NSAlertStyleInformational = 1, NSAlertStyleCritical = 2 };
enum : NSUInteger { NSEventTypeApplicationDefined = 15 };
static constexpr NSBezelStyle NSBezelStyleRounded = static_cast<NSBezelStyle>(1);
