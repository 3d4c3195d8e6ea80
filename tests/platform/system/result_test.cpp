/*
 * Checks that Result<T> derives from Expected<T, Error> and Status from Expected<void, Error>, so
 * values pass between the two in both directions. A function returning a Result can return a plain
 * Error, which becomes the failure, or a value, which becomes the success. code() reads the
 * error's code, or 0 on success. value() and error() can be taken from an rvalue Result.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/expected.h"

namespace platform {
namespace {

static_assert(std::is_base_of_v<Expected<std::string, Error>, Result<std::string>>);
static_assert(std::is_base_of_v<Expected<void, Error>, Status>);

Result<std::string> read_name(bool fail) {
  // The Error converts straight into a failed Result, with no unexpected() wrapper needed.
  if (fail) return Error{5, "open C:\\a.txt"};
  return std::string("a.txt");
}

Status remove_file(bool fail) {
  if (fail) return Error{2, "delete C:\\a.txt"};
  // Empty braces make a successful Status, just as default construction does in the test below.
  return {};
}

std::string describe(const Expected<std::string, Error>& result) {
  // The parameter is the base type, so a Result binds here by reference, with no conversion.
  return result ? *result : "error " + std::to_string(result.error().code);
}

TEST(Result, AnErrorConvertsAndCodeIsZeroOnlyOnSuccess) {
  const Result<std::string> named = read_name(false);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, "a.txt");
  EXPECT_EQ(named->size(), 5u);
  EXPECT_EQ(named.code(), 0u);
  EXPECT_EQ(named.value_or("none"), "a.txt");

  const Result<std::string> failed = read_name(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.code(), 5u);
  EXPECT_EQ(failed.error().message, "open C:\\a.txt");
  EXPECT_EQ(failed.value_or("none"), "none");
}

TEST(Result, StatusIsResultOfVoid) {
  const Status done = remove_file(false);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(done.code(), 0u);
  const Status defaulted;
  EXPECT_TRUE(defaulted.ok());

  const Status failed = remove_file(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.code(), 2u);
  EXPECT_EQ(failed.error().message, "delete C:\\a.txt");
}

TEST(Result, IsTheExpectedOfAnErrorBothWays) {
  // A Result goes where an Expected<T, Error> is taken, and an Expected<T, Error> becomes a Result.
  EXPECT_EQ(describe(read_name(false)), "a.txt");
  EXPECT_EQ(describe(read_name(true)), "error 5");

  const Result<int> from_value = Expected<int, Error>(7);
  EXPECT_EQ(from_value.value(), 7);
  // An Expected holding an error keeps it when converted to a Result, so code() reads 32.
  const Result<int> from_error = Expected<int, Error>(unexpected(Error{32, "in use"}));
  EXPECT_EQ(from_error.code(), 32u);
  const Status from_unexpected = unexpected(Error{80, "exists"});
  EXPECT_EQ(from_unexpected.code(), 80u);
}

TEST(Result, ValueAndErrorMoveOut) {
  Result<std::string> named = read_name(false);
  // Calling value() on the rvalue takes the string out; named is not read afterwards.
  const std::string taken = std::move(named).value();
  EXPECT_EQ(taken, "a.txt");
  Result<std::string> failed = read_name(true);
  const Error error = std::move(failed).error();
  EXPECT_EQ(error.code, 5u);
  EXPECT_EQ(error.message, "open C:\\a.txt");
}

}  // namespace
}  // namespace platform
