#include "utils/processors.h"

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The count follows the calling thread's affinity mask, as `taskset` sets it.
TEST(UsableProcessors, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(utils::usable_processors(), CPU_COUNT(&all));

  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  // On a thread of its own, so that the test's thread keeps its mask whatever happens.
  int limited = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) limited = utils::usable_processors();
  }).join();
  EXPECT_EQ(limited, 1);
}

}  // namespace
