// Must not compile under scripts/check-threads: it touches a guarded member without its mutex,
// once directly and once in a function that requires the mutex. The script fails when clang
// accepts it, that is when the annotations of utils/mutex.h have stopped reaching the analysis.
#include "utils/mutex.h"

namespace {

class Counter {
 public:
  void addUnlocked() { ++count; }
  void addLocked() {
    util::MutexLock lock(mutex);
    ++count;
  }
  void addWithoutTheRequiredLock() { addWhileLocked(); }

 private:
  void addWhileLocked() REQUIRES(mutex) { ++count; }

  util::Mutex mutex;
  int count GUARDED_BY(mutex) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.addUnlocked();
  counter.addLocked();
  counter.addWithoutTheRequiredLock();
}
