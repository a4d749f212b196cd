// A mutex whose use the compiler checks. Built with clang and -Wthread-safety, a member marked
// GUARDED_BY(m) may only be touched while `m` is held and a function marked REQUIRES(m) only
// called then; other compilers see plain std::mutex locking (the macros expand to nothing).
//
//     util::Mutex mutex;
//     std::deque<Entry> pending GUARDED_BY(mutex);
//     ...
//     util::MutexLock lock(mutex);
//     while (pending.empty()) lock.wait(wakeUp);
//
// Thread-safety: a Mutex is a std::mutex (same size and layout, so it may replace one in a
// structure shared by address). A MutexLock belongs to the thread that made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

// The attributes exist only where the compiler knows them.
#if defined(__has_attribute)
#if __has_attribute(capability)
#define STONEWICK_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#endif
#endif
#ifndef STONEWICK_THREAD_ANNOTATION
#define STONEWICK_THREAD_ANNOTATION(attribute)
#endif

#define CAPABILITY(name) STONEWICK_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY STONEWICK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) STONEWICK_THREAD_ANNOTATION(guarded_by(mutex))
#define REQUIRES(...) STONEWICK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) STONEWICK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) STONEWICK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) STONEWICK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace util {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(Mutex const&) = delete;
  Mutex& operator=(Mutex const&) = delete;

  // For std::lock_guard and the like, where code cannot use MutexLock.
  void lock() ACQUIRE() { mutex.lock(); }
  void unlock() RELEASE() { mutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex;
};

static_assert(sizeof(Mutex) == sizeof(std::mutex) && alignof(Mutex) == alignof(std::mutex) &&
              std::is_standard_layout_v<Mutex>);

// Holds a Mutex from construction to destruction; waiting on a condition variable releases
// it meanwhile, as std::condition_variable does.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock(mutex.mutex) {}
  ~MutexLock() RELEASE() {}
  MutexLock(MutexLock const&) = delete;
  MutexLock& operator=(MutexLock const&) = delete;

  // Waits until `condition` is notified (or wakes spuriously): callers wait in a loop on
  // their guarded state, which the analysis then sees them read under the mutex.
  void wait(std::condition_variable& condition) { condition.wait(lock); }
  // As wait, giving up after `timeout`.
  template <class Rep, class Period>
  std::cv_status waitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> const& timeout) {
    return condition.wait_for(lock, timeout);
  }

 private:
  std::unique_lock<std::mutex> lock;
};

}  // namespace util
