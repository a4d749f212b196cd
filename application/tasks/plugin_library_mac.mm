#include "application/tasks/plugin_library.h"

#include <CoreFoundation/CoreFoundation.h>

#include <type_traits>
#include <utility>

namespace {

struct Releaser {
  void operator()(void const* object) const { CFRelease(object); }
};
using UrlPtr = std::unique_ptr<std::remove_pointer_t<CFURLRef>, Releaser>;
using BundlePtr = std::unique_ptr<std::remove_pointer_t<CFBundleRef>, Releaser>;

}  // namespace

struct PluginLibrary::Data {
  // Declared in this order so that the bundle is released before its folder's URL.
  UrlPtr url;
  BundlePtr bundle;
};

PluginLibrary::PluginLibrary(orvane::filesystem::path const& library) {
  std::string const folder = library.toUnixyPath();
  CFStringRef const text = CFStringCreateWithCString(kCFAllocatorDefault, folder.c_str(), kCFStringEncodingUTF8);
  if (text == nullptr) return;
  UrlPtr url(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, true));
  CFRelease(text);
  if (!url) return;
  BundlePtr bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
  if (!bundle) return;
  data = std::make_unique<Data>(Data{std::move(url), std::move(bundle)});
}

PluginLibrary::~PluginLibrary() = default;
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept = default;
PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept = default;

bool PluginLibrary::loaded() const { return data != nullptr; }

void* PluginLibrary::getSymbol(char const* name) const {
  if (!data) return nullptr;
  CFStringRef const symbol = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  if (symbol == nullptr) return nullptr;
  // Loads the bundle's code on first use.
  void* const address = CFBundleGetFunctionPointerForName(data->bundle.get(), symbol);
  CFRelease(symbol);
  return address;
}
