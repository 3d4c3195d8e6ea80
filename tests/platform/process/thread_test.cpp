// Named threads with a stack reservation: the name the system shows, the body's failure handed
// to the joiner, and a detached thread that finishes on its own.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace platform::thread {
namespace {

// With only a name given, current_system_name inside the body reports that name cut to its first
// 15 bytes, so "a-name-longer-than-fifteen" becomes "a-name-longer-t"; a system_name of exactly 15
// bytes passes through whole.
TEST(Thread, ShowsItsSystemNameCutToFifteenBytes) {
  std::string seen_short, seen_long;
  auto named = Thread::start({.name = "lumivane-download-worker",
                              .system_name = "lumivane-dl-wkr",
                              .stack_bytes = 2u * 1024 * 1024},
                             [&] { seen_short = current_system_name(); });
  ASSERT_TRUE(named);
  // join gives back no failure when the body returned normally.
  EXPECT_FALSE(named->join());
  EXPECT_EQ(seen_short, "lumivane-dl-wkr");
  auto cut = Thread::start({.name = "a-name-longer-than-fifteen"},
                           [&] { seen_long = current_system_name(); });
  ASSERT_TRUE(cut);
  cut->join();
  EXPECT_EQ(seen_long, "a-name-longer-t");
}

TEST(Thread, HandsTheBodysFailureToTheJoiner) {
  auto failing = Thread::start({.name = "failing"}, [] { throw std::runtime_error("broken"); });
  ASSERT_TRUE(failing);
  // The message of the exception the body threw becomes join's result, and after join the thread
  // is no longer joinable.
  EXPECT_EQ(failing->join(), "broken");
  EXPECT_FALSE(failing->joinable());
}

TEST(Thread, ReportsWhenTheBodyHasFinished) {
  std::atomic<bool> release{false};
  auto waiting = Thread::start({.name = "waiting"}, [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(waiting);
  // finished stays false while the body still polls release; polling finished until it turns true
  // then shows that finishing does not join the thread, which stays joinable until join.
  EXPECT_FALSE(waiting->finished());
  release = true;
  while (!waiting->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(waiting->joinable());
  waiting->join();
}

TEST(Thread, ADetachedThreadRunsOnWithWhatItOwns) {
  // The flag is held through a shared_ptr copied into the body, so it outlives the Thread object
  // that leaves scope below; the loop waits at most 500 × 5 ms = 2.5 s for the 20 ms body.
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    auto detached = Thread::start({.name = "detached"}, [done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done->store(true);
    });
    ASSERT_TRUE(detached);
    detached->detach();
    EXPECT_FALSE(detached->joinable());
  }
  for (int i = 0; i < 500 && !done->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done->load());
}

}  // namespace
}  // namespace platform::thread
