#include "utils/cached_variable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;

struct CountingLoader {
  int calls = 0;
  std::optional<bool> answer = true;
  std::optional<bool> operator()() {
    ++calls;
    return answer;
  }
};

TEST(CachedVariable, KeepsAValueForItsLifetime) {
  util::CachedVariable<bool> cached(30s);
  CountingLoader loader;
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::optional<bool>(true));
  loader.answer = false;
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::optional<bool>(true));
  EXPECT_EQ(loader.calls, 1);
}

TEST(CachedVariable, ReloadsOnceTheLifetimeHasPassed) {
  util::CachedVariable<bool> cached(0s);
  CountingLoader loader;
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::optional<bool>(true));
  loader.answer = false;
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::optional<bool>(false));
  EXPECT_EQ(loader.calls, 2);
}

TEST(CachedVariable, AnExpiredValueIsDroppedEvenWhenTheReloadYieldsNothing) {
  util::CachedVariable<bool> cached(0s);
  CountingLoader loader;
  ASSERT_TRUE(cached.get_or_load_and_set(std::ref(loader)));
  loader.answer = std::nullopt;
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::nullopt);
  // Nothing is stored, so a longer lifetime does not bring the old value back.
  cached.setLifetime(30s);
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::nullopt);
  EXPECT_EQ(loader.calls, 3);
}

TEST(CachedVariable, UpdateAlwaysLoadsAndKeepsTheOldValueWhenTheLoaderYieldsNothing) {
  util::CachedVariable<bool> cached(30s);
  CountingLoader loader;
  ASSERT_TRUE(cached.get_or_load_and_set(std::ref(loader)));
  loader.answer = false;
  EXPECT_EQ(cached.update_and_get(std::ref(loader)), std::optional<bool>(false));
  loader.answer = std::nullopt;
  EXPECT_EQ(cached.update_and_get(std::ref(loader)), std::nullopt);
  EXPECT_EQ(cached.get_or_load_and_set(std::ref(loader)), std::optional<bool>(false));
  EXPECT_EQ(loader.calls, 3);
}

TEST(CachedVariable, TheLoaderMayUseTheVariable) {
  util::CachedVariable<int> cached(30s);
  auto const value =
      cached.get_or_load_and_set([&] { return cached.update_and_get([] { return std::optional<int>(7); }); });
  EXPECT_EQ(value, std::optional<int>(7));
}

}  // namespace
