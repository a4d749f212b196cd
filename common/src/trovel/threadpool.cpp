#include "trovel/threadpool.h"

#include <algorithm>

#include "utils/thread_name.h"

namespace threadpool {

Executer::Executer(std::string name, int threads) : name(std::move(name)) {
  try {
    addThreads(threads);
  } catch (...) {
    // The destructor does not run for a failed constructor; joinable threads would abort.
    shutdown();
    throw;
  }
}

Executer::~Executer() { shutdown(); }

void Executer::addThreads(int count) {
  for (int n = 0; n < count; ++n) {
    std::string threadName = "threadpool_" + name + "_" + std::to_string(n);
    threads.emplace_back([this, threadName = std::move(threadName)] { run(threadName); });
  }
}

void Executer::push(Task task) {
  queue.push_back(std::move(task));
  std::push_heap(queue.begin(), queue.end(), LaterFirst{});
}

Executer::Task Executer::popSmallest() {
  std::pop_heap(queue.begin(), queue.end(), LaterFirst{});
  Task task = std::move(queue.back());
  queue.pop_back();
  return task;
}

void Executer::run(std::string const& threadName) {
  utils::set_thread_name(threadName);
  for (;;) {
    std::unique_lock<std::mutex> guard(lock);
    while (queue.empty()) {
      if (stop) return;
      wakeUp.wait(guard);
    }
    Task task = popSmallest();
    guard.unlock();
    task.promise->complete();
  }
}

void Executer::shutdown() {
  {
    // Under the lock, so no worker between its emptiness check and its wait misses the flag.
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  wakeUp.notify_all();
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // Only a pool without threads gets here with tasks; their futures report a broken promise.
  queue.clear();
}

}  // namespace threadpool
