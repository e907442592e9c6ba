#include "install/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace tolvar::install {
namespace {

using namespace std::chrono_literals;
using Clock = ExpiringCache::Clock;

struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  auto fn() {
    return [this] { return now; };
  }
};

TEST(ExpiringCache, EntriesExpireAfterTheDefaultAndNeverWhenForever) {
  FakeClock clock;
  ExpiringCache cache(1h, 20min, clock.fn());
  cache.Set("latest", 7);
  cache.SetForever("dir", std::string("/x"));
  EXPECT_EQ(cache.Get<int>("latest"), 7);
  EXPECT_EQ(cache.Get<int>("dir"), std::nullopt) << "wrong type is no hit";

  clock.now += 59min;
  EXPECT_EQ(cache.Get<int>("latest"), 7);
  clock.now += 1min;
  EXPECT_EQ(cache.Get<int>("latest"), std::nullopt) << "expired entries are never returned";
  EXPECT_EQ(cache.Size(), 2u) << "the janitor has not run yet";

  clock.now += 10000h;
  EXPECT_EQ(cache.Get<std::string>("dir"), "/x");
  EXPECT_EQ(cache.Get("missing"), std::nullopt);

  cache.Set("latest", 8);  // a new value starts a new hour
  clock.now += 30min;
  EXPECT_EQ(cache.Get<int>("latest"), 8);
}

TEST(ExpiringCache, JanitorRemovesExpiredEntries) {
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  ExpiringCache cache(1h, 10ms, [&] { return Clock::time_point(Clock::duration(ticks.load())); });
  cache.Set("gone", 1);
  cache.SetForever("kept", 2);
  ticks += std::chrono::duration_cast<Clock::duration>(2h).count();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cache.Size() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Get<int>("kept"), 2);
}

TEST(ExpiringCache, ConcurrentUse) {
  ExpiringCache cache(1h, 1ms);
  std::vector<std::jthread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        cache.Set("k" + std::to_string(i % 7), t * 1000 + i);
        (void)cache.Get<int>("k" + std::to_string((i + t) % 7));
      }
    });
  }
  threads.clear();
  EXPECT_EQ(cache.Size(), 7u);
}

}  // namespace
}  // namespace tolvar::install
