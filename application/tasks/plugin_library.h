// One opened shared library and the lookup of its exported functions, over the platform's
// dynamic loader. Movable, not copyable; the library stays loaded until the object is
// destroyed. One object is used by one thread at a time.
#pragma once

#include <memory>

#include "filesystem/path.h"

class PluginLibrary {
 public:
  // Opens the library file; loaded() is false when that fails.
  explicit PluginLibrary(orvane::filesystem::path const& library);
  ~PluginLibrary();

  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&& other) noexcept;
  PluginLibrary(PluginLibrary const&) = delete;
  PluginLibrary& operator=(PluginLibrary const&) = delete;

  [[nodiscard]] bool loaded() const;
  // The address of the exported function `name`; null when nothing is loaded or the library
  // does not export it.
  [[nodiscard]] void* getSymbol(char const* name) const;

  // The platform's handle of the opened library.
  struct Data;

 private:
  std::unique_ptr<Data> data;
};
