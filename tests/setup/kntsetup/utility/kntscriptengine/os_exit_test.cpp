// os.exit from a script: the exit code it names, from the thread that runs the script, and no
// static destroyed under a thread of the process that still runs.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gmock/gmock.h>

#include "script_test.h"

namespace kntsetup::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDestroyed = "a static of the program was destroyed";

// A static that says so on standard error when exit() destroys it.
void touch_witness() {
  struct Witness {
    ~Witness() { std::fprintf(stderr, "%s\n", kDestroyed); }
  };
  static Witness witness;
  (void)witness;
}

class OsExitTest : public ScriptTest {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// The install window's case: a script event on the install thread ends the installer while the
// window's thread goes on with its loop.
TEST_F(OsExitTest, FromAnotherThreadEndsWithItsCodeAndDestroysNothingUnderTheOthers) {
  EXPECT_EXIT(
      {
        touch_witness();
        std::thread install([this] { (void)Run("os.exit(7)"); });
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      ::testing::ExitedWithCode(7), Not(HasSubstr(kDestroyed)));
}

// Alone in its process the script ends it the ordinary way (a sanitizer build's leak check runs).
TEST_F(OsExitTest, AloneEndsNormallyWithTheCodeItNames) {
  struct Case {
    const char* code;
    int status;
  };
  for (const Case& c : {Case{"os.exit()", 0}, Case{"os.exit(true)", 0}, Case{"os.exit(false)", 1},
                        Case{"os.exit(2)", 2}}) {
    EXPECT_EXIT(
        {
          touch_witness();
          (void)Run(c.code);
        },
        ::testing::ExitedWithCode(c.status), HasSubstr(kDestroyed))
        << c.code;
  }
}

}  // namespace
}  // namespace kntsetup::test
