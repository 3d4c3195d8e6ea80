#include "platform/console.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::console {
namespace {

// A reader that went away must not end the writer: the write just fails.
TEST(Console, WritingToAClosedPipeFailsInsteadOfEndingTheProcess) {
  keep_running_on_closed_output();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "S\t0\t0\n", 6), -1);
  EXPECT_EQ(errno, EPIPE);
  std::FILE* stream = ::fdopen(fds[1], "w");
  ASSERT_NE(stream, nullptr);
  std::fputs("R\t1\n", stream);
  EXPECT_NE(std::fflush(stream), 0);
  std::fclose(stream);
}

}  // namespace
}  // namespace platform::console
