// A fixed pool of worker threads fed from a priority queue (smallest priority number first),
// with results handed back through futures, and a tracker that collects those results in the
// order the tasks were added.
//
// Any thread may add tasks to an Executer; the queue is guarded by the pool's one mutex. The
// pool gives a running task no lock of its own. A FutureTracker (and so a Worker's tracking)
// is used by one thread at a time. Destroying an Executer runs every queued task first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace threadpool {

class Executer {
 public:
  class Task {
   public:
    // A queued piece of work. complete() runs it and publishes its result; it must not throw.
    class IPromise {
     public:
      virtual ~IPromise() = default;
      virtual void complete() = 0;
    };

    Task(std::unique_ptr<IPromise> promise, long long priority) : promise(std::move(promise)), priority(priority) {}

    std::unique_ptr<IPromise> promise;
    long long priority;
  };

  // Runs `function` and stores its result. Destroyed without having run, it breaks its
  // promise, so the matching future reports std::future_errc::broken_promise.
  template <typename T>
  class Promise : public Task::IPromise {
   public:
    Promise(std::promise<T> promise, std::function<T()> function)
        : promise(std::move(promise)), function(std::move(function)) {}

    void complete() override {
      if constexpr (std::is_void_v<T>) {
        function();
        promise.set_value();
      } else {
        promise.set_value(function());
      }
    }

   private:
    std::promise<T> promise;
    std::function<T()> function;
  };

  // Starts `threads` workers (see addThreads). Throws std::system_error, with no thread left
  // running, when a thread cannot be created.
  Executer(std::string name, int threads);
  // Lets the workers finish every queued task, then joins them.
  ~Executer();
  Executer(Executer const&) = delete;
  Executer& operator=(Executer const&) = delete;

  // Starts `count` more workers, named "threadpool_" + name + "_" + n for n counting from 0 in
  // this call; nothing when count <= 0. Throws std::system_error when a thread cannot be created
  // (the threads started before it keep running).
  void addThreads(int count);

  // Queues `function` (callable without arguments, must not throw) with `priority`.
  template <typename Function>
  auto addTask(Function&& function, long long priority) -> std::future<std::invoke_result_t<Function&>> {
    return _addTask<std::invoke_result_t<Function&>>(std::forward<Function>(function), priority);
  }

 private:
  // Orders the heap so that its front is the task with the smallest priority number.
  struct LaterFirst {
    bool operator()(Task const& a, Task const& b) const { return a.priority > b.priority; }
  };

  template <typename T, typename Function>
  std::future<T> _addTask(Function&& function, long long priority) {
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    {
      std::lock_guard<std::mutex> guard(lock);
      push(Task(std::make_unique<Promise<T>>(std::move(promise), std::function<T()>(std::forward<Function>(function))),
                priority));
    }
    wakeUp.notify_one();
    return future;
  }

  // Both called with `lock` held.
  void push(Task task);
  Task popSmallest();

  void run(std::string const& threadName);
  void shutdown();

  std::string name;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wakeUp;
  std::atomic<bool> stop{false};
  std::vector<Task> queue;  // a heap ordered by LaterFirst
};

// The futures of tasks, in the order they were added.
template <typename T>
class FutureTracker {
 public:
  void track(std::future<T> future) { futures.push_back(std::move(future)); }

  // Waits for every tracked future in order and returns their values in that order; the tracker
  // is empty afterwards. A broken promise is rethrown as std::future_error (the tracker is
  // emptied all the same).
  std::vector<T> consumeResults() {
    std::vector<std::future<T>> pending = std::move(futures);
    futures.clear();
    std::vector<T> results;
    results.reserve(pending.size());
    for (std::future<T>& future : pending) results.push_back(future.get());
    return results;
  }

 private:
  std::vector<std::future<T>> futures;
};

// A pool that tracks the futures of the work it is given.
template <typename T>
class Worker : public Executer, public FutureTracker<T> {
 public:
  Worker(std::string name, int threads) : Executer(std::move(name), threads) {}

  template <typename Function>
  void addWork(Function&& function, long long priority) {
    static_assert(std::is_same_v<std::invoke_result_t<Function&>, T>, "work must return the tracked type");
    this->track(addTask(std::forward<Function>(function), priority));
  }
};

}  // namespace threadpool
