// A window that vanishes between a lookup and a query: once the kit has the display, the X error
// that follows is written to the debugger output and the program goes on (Xlib's own handler
// would end it).
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>

#include "support/scratch_machine.h"
#include "support/xvfb_display.h"
#include "uikit/window.h"

// Last: Xlib defines None and Status as macros, names that gtest and our headers use.
#include <X11/Xlib.h>

namespace uikit {
namespace {

using ::testing::HasSubstr;

TEST(X11ErrorTest, AWindowGoneBeforeItsQueryIsRecordedAndTheProgramGoesOn) {
  if (!knt::test::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb is needed (tools/apt-packages.txt)";
  knt::test::ScratchMachine machine;
  knt::test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ASSERT_TRUE(app::open_display());

  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0,
                                            0, 0);
  XSync(display, False);
  // Found, then gone before it is asked about.
  XDestroyWindow(display, window);
  XWindowAttributes attributes;
  EXPECT_EQ(XGetWindowAttributes(display, window, &attributes), 0);
  XCloseDisplay(display);
  ::unsetenv("DISPLAY");

  std::ifstream in(machine.root() / "debug.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_THAT(log, HasSubstr("uikit: X error ignored: BadWindow"));
}

}  // namespace
}  // namespace uikit
