#include "trovel/threadpool.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

namespace {

using threadpool::Executer;
using threadpool::FutureTracker;
using threadpool::Worker;

// Threads of this process right now.
std::size_t threadCount() {
  std::size_t count = 0;
  // Linux keeps one entry per live thread here, the main thread included, so the tests compare
  // with a count taken beforehand.
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::string currentThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Occupies the only worker of a pool until open() is called, so that what is queued meanwhile
// waits in the queue.
class Blocker {
 public:
  explicit Blocker(Executer& pool) {
    done = pool.addTask(
        [this] {
          started.set_value();
          gate.get_future().wait();
        },
        LLONG_MIN);
    started.get_future().wait();
  }
  void open() {
    gate.set_value();
    done.get();
  }

 private:
  std::promise<void> started;
  std::promise<void> gate;
  std::future<void> done;
};

TEST(Threadpool, QueuedTasksStartWithTheSmallestPriorityFirst) {
  struct Case {
    char const* name;
    std::vector<long long> priorities;
  };
  Case const cases[] = {
      {"30 10 20", {30, 10, 20}},
      {"extremes and negatives", {5, -5, 0, LLONG_MAX, LLONG_MIN, -6, 4}},
      {"already ascending", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Outlives the pool, because queued tasks still append while the pool is being destroyed. A
    // single worker does all the appending, so there is no lock.
    std::vector<long long> order;
    {
      Executer pool("order", 1);
      Blocker blocker(pool);
      for (long long priority : c.priorities)
        (void)pool.addTask([&order, priority] { order.push_back(priority); }, priority);
      blocker.open();
    }
    // The second case must run as LLONG_MIN, -6, -5, 0, 4, 5, LLONG_MAX; subtracting priorities to
    // compare them would overflow there.
    std::vector<long long> sorted = c.priorities;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);
  }
}

TEST(Threadpool, EqualPrioritiesAllRun) {
  std::vector<int> ran;
  {
    Executer pool("equal", 1);
    Blocker blocker(pool);
    for (int i = 0; i < 20; ++i) (void)pool.addTask([&ran, i] { ran.push_back(i); }, 3);
    blocker.open();
  }
  // The order among equal priorities is left open, so only a lost or repeated task fails the test.
  std::sort(ran.begin(), ran.end());
  std::vector<int> all(20);
  for (int i = 0; i < 20; ++i) all[i] = i;
  EXPECT_EQ(ran, all);
}

TEST(Threadpool, ResultsComeBackInTheOrderOfAdditionWhateverOrderTheyFinish) {
  constexpr int kTasks = 6;
  Worker<int> worker("results", kTasks);
  std::vector<std::promise<void>> finished(kTasks);
  std::vector<std::shared_future<void>> finishedFutures;
  for (auto& promise : finished) finishedFutures.push_back(promise.get_future().share());
  std::mutex mutex;
  std::vector<int> finishOrder;
  // Task i waits for task i + 1, so they finish last to first.
  for (int i = 0; i < kTasks; ++i) {
    worker.addWork(
        [&, i] {
          if (i + 1 < kTasks) finishedFutures[i + 1].wait();
          {
            std::lock_guard<std::mutex> guard(mutex);
            finishOrder.push_back(i);
          }
          finished[i].set_value();
          return i * 10;
        },
        0);
  }
  EXPECT_EQ(worker.consumeResults(), (std::vector<int>{0, 10, 20, 30, 40, 50}));
  EXPECT_EQ(finishOrder, (std::vector<int>{5, 4, 3, 2, 1, 0}));
  // The tracker is empty afterwards.
  EXPECT_TRUE(worker.consumeResults().empty());
  worker.addWork([] { return 7; }, 0);
  EXPECT_EQ(worker.consumeResults(), std::vector<int>{7});
}

TEST(Threadpool, ResultsMayBeMoveOnly) {
  Worker<std::unique_ptr<int>> worker("moveonly", 2);
  // The priorities 0, -1, -2 favour the last task, yet the results must come back as 0, 1, 2.
  for (int i = 0; i < 3; ++i) worker.addWork([i] { return std::make_unique<int>(i); }, -i);
  std::vector<std::unique_ptr<int>> results = worker.consumeResults();
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*results[i], i);
}

TEST(Threadpool, DestructionRunsEveryQueuedTask) {
  constexpr int kTasks = 500;
  std::atomic<int> ran{0};
  std::vector<std::future<int>> futures;
  {
    Executer pool("shutdown", 2);
    Blocker first(pool);
    Blocker second(pool);
    for (int i = 0; i < kTasks; ++i)
      futures.push_back(pool.addTask(
          [&ran, i] {
            ++ran;
            return i;
          },
          i % 7));
    first.open();
    second.open();
  }
  EXPECT_EQ(ran.load(), kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(0)), std::future_status::ready) << "task " << i;
    EXPECT_EQ(futures[i].get(), i);
  }
}

TEST(Threadpool, APoolWithoutThreadsRunsNothingAndBreaksItsPromises) {
  for (int count : {0, -1, INT_MIN}) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::size_t const before = threadCount();
    std::atomic<bool> ran{false};
    std::future<int> future;
    {
      Executer pool("none", count);
      EXPECT_EQ(threadCount(), before);
      future = pool.addTask(
          [&ran] {
            ran = true;
            return 1;
          },
          0);
    }
    EXPECT_FALSE(ran.load());
    try {
      future.get();
      ADD_FAILURE() << "the future held a value";
    } catch (std::future_error const& error) {
      EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
  }
}

TEST(Threadpool, ConsumeResultsRaisesABrokenPromiseAndStillEmptiesTheTracker) {
  FutureTracker<int> tracker;
  std::promise<int> kept;
  kept.set_value(1);
  tracker.track(kept.get_future());
  {
    // Destroyed unfulfilled at the closing brace, which makes the second tracked future throw.
    // Both futures must be dropped all the same, so the next call returns nothing.
    std::promise<int> broken;
    tracker.track(broken.get_future());
  }
  EXPECT_THROW((void)tracker.consumeResults(), std::future_error);
  EXPECT_TRUE(tracker.consumeResults().empty());
}

TEST(Threadpool, StartsTheThreadsItIsAskedForWithTheirNames) {
  std::size_t const before = threadCount();
  Executer pool("p", 3);
  EXPECT_EQ(threadCount(), before + 3);
  pool.addThreads(2);
  EXPECT_EQ(threadCount(), before + 5);
  pool.addThreads(0);
  EXPECT_EQ(threadCount(), before + 5);

  // Five tasks that wait for each other run on five different threads at once.
  std::latch together(5);
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 5; ++i) {
    futures.push_back(pool.addTask(
        [&] {
          together.arrive_and_wait();
          std::lock_guard<std::mutex> guard(mutex);
          names.push_back(currentThreadName());
        },
        0));
  }
  for (auto& future : futures) future.get();
  std::sort(names.begin(), names.end());
  // Numbering starts again at 0 in each addThreads call.
  EXPECT_EQ(names, (std::vector<std::string>{"threadpool_p_0", "threadpool_p_0", "threadpool_p_1", "threadpool_p_1",
                                             "threadpool_p_2"}));
}

}  // namespace
