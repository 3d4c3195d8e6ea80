// Windows that vanish between a lookup and a query. The kit never replaces a window it has shown
// (whoever found it keeps a window that exists), and once the kit has the display, the X error
// about a window that is gone anyway is written to the debugger output and the program goes on
// (Xlib's own handler would end it).
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>

#include "support/scratch_machine.h"
#include "support/xvfb_display.h"
#include "uikit/layout_parser.h"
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

class PlainWindow final : public WindowBase {
 public:
  std::string_view window_class_name() const override { return "KntPlain"; }
  std::string_view skin_file() const override { return ""; }
};

// Created, shown and painted, the window is still the X window that was mapped: none was
// destroyed on the way.
TEST(X11ErrorTest, TheShownWindowIsTheOneThatStays) {
  if (!knt::test::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb is needed (tools/apt-packages.txt)";
  knt::test::ScratchMachine machine;
  knt::test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  Display* watcher = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(watcher, nullptr);
  XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
  XSync(watcher, False);

  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ASSERT_TRUE(app::open_display());
  auto document = parse_layout_text(
      R"(<?xml version="1.0" encoding="utf-8"?><Window size="200,100"><VerticalLayout bkcolor="#FFFFFFFF"/></Window>)",
      nullptr);
  ASSERT_TRUE(document);
  PlainWindow window;
  ASSERT_TRUE(window.create_from_document(std::move(*document), "plain"));
  window.turn();
  ::unsetenv("DISPLAY");

  XSync(watcher, False);
  int mapped = 0, destroyed = 0;
  while (XPending(watcher) > 0) {
    XEvent event;
    XNextEvent(watcher, &event);
    if (event.type == MapNotify) ++mapped;
    if (event.type == DestroyNotify) ++destroyed;
  }
  XCloseDisplay(watcher);
  EXPECT_EQ(mapped, 1);
  EXPECT_EQ(destroyed, 0) << "a shown window was replaced";
}

}  // namespace
}  // namespace uikit
