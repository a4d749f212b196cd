#include "application/tasks/plugin_library.h"

#include <dlfcn.h>

#include <utility>

namespace {

struct LibraryCloser {
  void operator()(void* handle) const { ::dlclose(handle); }
};

}  // namespace

struct PluginLibrary::Data {
  std::unique_ptr<void, LibraryCloser> handle;
};

PluginLibrary::PluginLibrary(orvane::filesystem::path const& library) {
  // Every symbol resolved now, so that a library missing a dependency fails here and not in
  // the middle of a call; kept local so that two launcher cores never see each other's symbols.
  void* handle = ::dlopen(library.toUnixyPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) data = std::make_unique<Data>(Data{std::unique_ptr<void, LibraryCloser>(handle)});
}

PluginLibrary::~PluginLibrary() = default;
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept = default;
PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept = default;

bool PluginLibrary::loaded() const { return data != nullptr; }

void* PluginLibrary::getSymbol(char const* name) const {
  if (!data) return nullptr;
  return ::dlsym(data->handle.get(), name);
}
