#include "platform/console.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"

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

namespace {

using knt::test::ChildProcessTest;
namespace process = platform::process;

struct HandleCase {
  const char* kind;      // the middle program's kind
  const char* how;       // how it hands its standard handles to the echo child
  const char* expected;  // what reaches the test through the middle program's pipes
};

// The test gives the middle program pipes for all three handles and types "typed" into its
// standard input; the echo child copies its input to its output and writes "to stderr".
TEST_F(ChildProcessTest, AWindowedProgramsChildWritesNowhereUnlessItsHandlesAreRedirected) {
  const HandleCase cases[] = {
      // A console program shares its console: the child reads and writes the parent's handles.
      {"console", "inherit", "typed|to stderr"},
      // A windowed program has no console: the child reads nothing and its output is lost.
      {"windowed", "inherit", "|"},
      // Redirected handles are the parent's pipes whatever its kind.
      {"console", "pipe", "out=[piped] err=[to stderr]\n|"},
      {"windowed", "pipe", "out=[piped] err=[to stderr]\n|"},
  };
  for (const auto& c : cases) {
    auto middle = start_child(std::string("parent ") + c.kind + " " + c.how,
                              {.std_in = process::Stdio::Pipe,
                               .std_out = process::Stdio::Pipe,
                               .std_err = process::Stdio::Pipe});
    ASSERT_TRUE(middle.write_stdin("typed").ok());
    middle.close_stdin();
    std::string out;
    std::string err;
    auto code = middle.collect_output(&out, &err, std::chrono::seconds(60));
    EXPECT_EQ(code.value_or(99), 0u) << c.kind << " " << c.how;
    EXPECT_EQ(out + "|" + err, c.expected) << c.kind << " " << c.how;
  }
}

TEST(ConsoleKind, AProgramIsAConsoleProgramUntilItSaysOtherwise) {
  EXPECT_EQ(platform::console::program_kind(), platform::console::ProgramKind::Console);
  platform::console::set_program_kind(platform::console::ProgramKind::Windowed);
  EXPECT_EQ(platform::console::program_kind(), platform::console::ProgramKind::Windowed);
  platform::console::set_program_kind(platform::console::ProgramKind::Console);
  EXPECT_EQ(platform::console::program_kind(), platform::console::ProgramKind::Console);
}

}  // namespace
