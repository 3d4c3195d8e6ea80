// The process clock, GetTickCount's wrap, and the fake clock that advances when the code sleeps.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using knt::test::FakeClock;
using knt::test::ScopedFakeClock;

TEST(Clock, RealClockIsInstalledByDefault) {
  auto before = std::chrono::system_clock::now();
  // By default now() falls between two system_clock reads, and steady_now() is not earlier than a
  // steady_clock read taken before it.
  auto seen = platform::clock().now();
  auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, seen);
  EXPECT_LE(seen, after);
  auto steady_before = std::chrono::steady_clock::now();
  EXPECT_LE(steady_before, platform::clock().steady_now());
}

TEST(Clock, LongSleepAdvancesTheFakeClockAtOnce) {
  // The scoped fake makes sleeps return at once while moving the wall clock, the steady clock and
  // tick_count alike. Here 1,200,000 ms plus 250 ms gives 1,200,250 ms, and each sleep is listed
  // in call order.
  ScopedFakeClock fake;
  const auto wall = platform::clock().now();
  const auto steady = platform::clock().steady_now();
  const uint32_t ticks = platform::tick_count();

  platform::sleep_ms(1'200'000);
  platform::clock().sleep_for(250ms);

  EXPECT_EQ(platform::clock().now() - wall, 1'200'250ms);
  EXPECT_EQ(platform::clock().steady_now() - steady, 1'200'250ms);
  EXPECT_EQ(platform::tick_count() - ticks, 1'200'250u);
  EXPECT_EQ(fake->sleeps(), (std::vector<std::chrono::milliseconds>{1'200'000ms, 250ms}));
  EXPECT_EQ(fake->total_slept(), 1'200'250ms);
}

TEST(Clock, AdvanceAndSetNowAreNotSleeps) {
  ScopedFakeClock fake;
  EXPECT_EQ(platform::clock().now(), FakeClock::kDefaultStart);
  const auto steady = platform::clock().steady_now();
  // advance moves the wall and steady clocks together without being listed as a sleep.
  fake->advance(5s);
  EXPECT_EQ(platform::clock().now(), FakeClock::kDefaultStart + 5s);
  EXPECT_EQ(platform::clock().steady_now(), steady + 5s);
  fake->set_now(FakeClock::kDefaultStart - 24h);  // the wall clock alone goes back
  EXPECT_EQ(platform::clock().now(), FakeClock::kDefaultStart - 24h);
  EXPECT_EQ(platform::clock().steady_now(), steady + 5s);
  // A negative sleep is listed as 0ms and leaves the steady clock where it was.
  fake->sleep_for(-3ms);  // a negative sleep does not move time back
  EXPECT_EQ(platform::clock().steady_now(), steady + 5s);
  // Only that one sleep is listed, because advance and set_now are not sleeps.
  EXPECT_EQ(fake->sleeps(), (std::vector<std::chrono::milliseconds>{0ms}));
}

TEST(Clock, TickCountWrapsAt32Bits) {
  ScopedFakeClock fake;
  const uint64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                platform::clock().steady_now().time_since_epoch())
                                .count();
  EXPECT_EQ(platform::tick_count(), static_cast<uint32_t>(start_ms));
  // Advancing by 2^32 - start_ms - 5 leaves the steady count 5 ms short of 2^32, so the 32-bit
  // tick reads 0xFFFFFFFB. Ten more milliseconds cross 2^32 and the tick wraps to 5.
  fake->advance(std::chrono::milliseconds((uint64_t{1} << 32) - start_ms - 5));
  EXPECT_EQ(platform::tick_count(), 0xFFFFFFFBu);
  fake->advance(10ms);
  EXPECT_EQ(platform::tick_count(), 5u);
}

TEST(Clock, FakeClockCountsSleepsFromManyThreads) {
  ScopedFakeClock fake;
  const auto steady = platform::clock().steady_now();
  std::vector<std::thread> threads;
  // Four threads each sleep 2 ms 500 times, giving 2000 sleeps and 4000 ms in all. Concurrent
  // calls must lose neither a sleep nor any time.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) platform::sleep_ms(2);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fake->sleeps().size(), 2000u);
  EXPECT_EQ(fake->total_slept(), 4000ms);
  EXPECT_EQ(platform::clock().steady_now() - steady, 4000ms);
}

TEST(Clock, SetClockReturnsThePreviousAndNullRestoresTheRealOne) {
  auto first = std::make_shared<FakeClock>();
  // set_clock returns the clock it replaced, so the first call hands back the real one, which is
  // kept to compare against later.
  auto real = platform::set_clock(first);
  ASSERT_NE(real, nullptr);
  auto second = std::make_shared<FakeClock>(FakeClock::kDefaultStart + 1h);
  EXPECT_EQ(platform::set_clock(second), first);
  EXPECT_EQ(platform::clock().now(), FakeClock::kDefaultStart + 1h);
  {
    // The nested scope installs its own fake and, on leaving, restores second rather than the real
    // clock.
    ScopedFakeClock nested(FakeClock::kDefaultStart + 2h);
    EXPECT_EQ(platform::clock().now(), FakeClock::kDefaultStart + 2h);
  }
  EXPECT_EQ(&platform::clock(), second.get()) << "the scope puts the previous clock back";
  // Passing nullptr returns the installed fake and puts the original real clock back.
  EXPECT_EQ(platform::set_clock(nullptr), second);
  EXPECT_EQ(&platform::clock(), real.get());
}

}  // namespace
