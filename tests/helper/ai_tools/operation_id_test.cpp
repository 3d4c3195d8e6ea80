/*
 * Checks operation ids made under a fixed fake clock and the millisecond conversion behind them.
 * Each id reads "helper-<unix milliseconds>-<counter>". Ids made within one millisecond differ
 * only in a decimal counter that rises by one on each call. unix_millis truncates any part below a
 * millisecond and gives zero for times before 1970.
 */
#include "ai_tools/operation_id.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

using namespace std::chrono;

TEST(OperationId, IdsOfOneMillisecondDifferInTheirCounter) {
  knt::test::ScopedFakeClock clock(system_clock::time_point(milliseconds(1767254400123)));
  const std::string prefix = "helper-1767254400123-";
  std::set<std::string> ids;
  long long previous = -1;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_operation_id();
    ASSERT_TRUE(id.starts_with(prefix)) << id;
    const std::string counter_text = id.substr(prefix.size());
    ASSERT_FALSE(counter_text.empty());
    ASSERT_EQ(counter_text.find_first_not_of("0123456789"), std::string::npos) << id;
    const long long counter = std::stoll(counter_text);
    // The first counter may start anywhere; every later one must be exactly the previous plus one.
    EXPECT_EQ(counter, previous < 0 ? counter : previous + 1);
    previous = counter;
    ids.insert(id);
  }
  // All 100 ids must be distinct, which follows from the rising counter under a frozen clock.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(OperationId, MillisecondsSince1970) {
  EXPECT_EQ(unix_millis(system_clock::time_point(milliseconds(1767254400999))), 1767254400999u);
  // 1500 µs truncates to 1 ms rather than rounding.
  EXPECT_EQ(unix_millis(system_clock::time_point(microseconds(1500))), 1u);
  EXPECT_EQ(unix_millis(system_clock::time_point(milliseconds(0))), 0u);
  // A time five seconds before the epoch clamps to 0 instead of going negative or wrapping.
  EXPECT_EQ(unix_millis(system_clock::time_point(seconds(-5))), 0u);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper
