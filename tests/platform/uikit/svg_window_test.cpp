// A SIGTERM during a skin's first paint ends the run at once: the paint of a window whose SVGs
// each take librsvg half a minute is given up (src/svg_worker_process.h) and the loop turns to the
// end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "skin_bytes.h"
#include "slow_svgs.h"
#include "support/scratch_machine.h"
#include "support/watched_child.h"
#include "support/xvfb_display.h"
#include "uikit/layout_parser.h"
#include "uikit/window.h"

namespace uikit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 30;

class EndingWindow final : public WindowBase {
 public:
  std::string_view window_class_name() const override { return "KntSlowSkin"; }
  std::string_view skin_file() const override { return ""; }
  void on_end_request() override { app::quit(0); }
};

TEST(SvgWindowTest, ASigtermDuringTheFirstPaintOfASlowSkinEndsTheRun) {
  if (!knt::test::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb is needed (tools/apt-packages.txt)";
  knt::test::ScratchMachine machine;
  knt::test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  SkinEntries entries;
  const std::string svg = long_path();
  for (int i = 0; i < kPictures; ++i) entries.emplace_back(fmt::format("Image/slow{}.svg", i), svg);
  const std::string skin = make_skin(entries);

  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  const knt::test::WatchedChild child = knt::test::run_watched(
      [&] {
        if (!app::open_display()) return 1;
        if (!app::set_resource_zip({reinterpret_cast<const uint8_t*>(skin.data()), skin.size()},
                                   "")) {
          return 2;
        }
        const std::string layout = pictures_layout("Image/slow{}.svg", kPictures, 20, "600,460");
        auto document = parse_layout_text(layout, app::skin());
        if (!document) return 3;
        // The window paints for the first time as it is shown.
        static std::atomic<Clock::rep> signalled{0};
        std::thread([] {
          std::this_thread::sleep_for(300ms);
          signalled = Clock::now().time_since_epoch().count();
          ::kill(::getpid(), SIGTERM);
        }).detach();
        EndingWindow window;
        if (!window.create_from_document(std::move(*document), "slow skin")) return 3;
        app::message_loop();
        // Loosely measured: without the signal the paint would go on for every picture's CPU
        // time (a quarter of a second each, more under a sanitizer), on unfixed code for minutes.
        const auto ended = Clock::now().time_since_epoch().count();
        std::fprintf(stderr, "the run ended %lld ms after the signal\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                         Clock::duration(ended - signalled)).count()));
        return signalled != 0 && Clock::duration(ended - signalled) < 5s ? 0 : 4;
      },
      knt::test::resident_bytes() + (512ull << 20), 60s);
  ::unsetenv("DISPLAY");
  EXPECT_EQ(child.exit_code, 0) << "no display (1), no skin (2), no window (3), or the run ended "
                                   "long after the signal (4)";
}

}  // namespace
}  // namespace uikit
