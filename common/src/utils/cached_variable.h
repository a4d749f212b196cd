// A value that is loaded on demand and kept for a fixed lifetime, such as the answer of an
// expensive system query asked on every pass of a loop.
//
// Thread safety: every operation holds the object's recursive mutex, including while the
// loader runs, so concurrent callers load at most once per expiry. The loader may itself call
// back into the same object (the mutex is recursive).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace util {

template <typename T>
class CachedVariable {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CachedVariable(std::chrono::seconds lifetime_ = std::chrono::seconds(0)) : lifetime(lifetime_.count()) {}

  CachedVariable(CachedVariable const&) = delete;
  CachedVariable& operator=(CachedVariable const&) = delete;

  void setLifetime(std::chrono::seconds newLifetime) {
    std::lock_guard lock(mutex);
    lifetime = newLifetime.count();
  }

  // The stored value while it is younger than the lifetime; otherwise drops it and returns
  // update_and_get(loader). `loader` is callable as std::optional<T>().
  template <typename Loader>
  std::optional<T> get_or_load_and_set(Loader&& loader) {
    std::lock_guard lock(mutex);
    if (value && Clock::now() < updated + std::chrono::seconds(lifetime)) return value;
    value.reset();
    return update_and_get(std::forward<Loader>(loader));
  }

  // Calls the loader; a value it yields is stored as of now. Returns what the loader yielded
  // (nothing when it yielded nothing; an earlier value then stays as it was).
  template <typename Loader>
  std::optional<T> update_and_get(Loader&& loader) {
    std::lock_guard lock(mutex);
    std::optional<T> loaded = std::forward<Loader>(loader)();
    if (loaded) {
      value = loaded;
      updated = Clock::now();
    }
    return loaded;
  }

 private:
  std::int64_t lifetime;  // seconds
  Clock::time_point updated{};
  std::recursive_mutex mutex;
  std::optional<T> value;
};

}  // namespace util
