/*
 * Sets thread names through the helper and reads them back from the system, using a new thread for
 * each name so that the test's own thread is not renamed.
 */
#include "utils/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace {

std::string nameSetOnAFreshThread(std::string const& name) {
  std::string seen;
  std::thread worker([&] {
    utils::set_thread_name(name);
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0)
      seen = buffer;
    else
      seen = "<pthread_getname_np failed>";
  });
  // After the join the worker's write to the captured string is complete and visible here.
  worker.join();
  return seen;
}

// Linux allows 16 bytes including the final NUL, and pthread_setname_np refuses longer names
// instead of cutting them. "NetQueue::thread_fn" has 19 bytes, so its first 15 must remain.
TEST(SetThreadName, KeepsAtMostFifteenBytes) {
  struct Case {
    char const* name;
    std::string given;
    std::string expected;
  } const cases[] = {
      {"short", "sha1_worker", "sha1_worker"},
      {"exactly fifteen", "abcdefghijklmno", "abcdefghijklmno"},
      {"sixteen", "abcdefghijklmnop", "abcdefghijklmno"},
      {"long", "NetQueue::thread_fn", "NetQueue::threa"},
      {"empty", "", ""},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(nameSetOnAFreshThread(c.given), c.expected) << c.name;
  }
}

TEST(SetThreadName, NamesOnlyTheCallingThread) {
  char before[64] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof before), 0);
  EXPECT_EQ(nameSetOnAFreshThread("other"), "other");
  char after[64] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), after, sizeof after), 0);
  EXPECT_STREQ(after, before);
}

}  // namespace
