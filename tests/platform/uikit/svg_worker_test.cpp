// An SVG costs what the kit allows or is drawn as missing: librsvg draws in the kit's worker
// process (src/svg_worker_process.h), which is ended when a drawing passes its CPU time or its
// memory, and whose crash is a missing image. Documents within every size bound that take
// librsvg seconds, gigabytes or an abort end within the bounds, in a child whose peak the painting
// raises by less than 256 MiB, and leave a worker that draws the next image; an end signal gives
// the drawing up; the shipped skin's SVGs are drawn as librsvg draws them.
#include <librsvg/rsvg.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "end_signals.h"
#include "painted_surface.h"
#include "slow_svgs.h"
#include "support/watched_child.h"
#include "svg_worker_process.h"
#include "uikit/image_bounds.h"
#include "uikit/images.h"

namespace uikit {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kBound = 256ull << 20;
constexpr uint32_t kBlack = 0xFF000000u;

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format(fmt::runtime(text), i);
  return out;
}

std::string nested(const std::string& open, const std::string& close, int depth) {
  return repeated(open, depth) + R"~(<rect width="600" height="460"/>)~" + repeated(close, depth);
}

std::string marker_fan_out() {
  const std::string points = "M0 0" + repeated(" L1 1", 9);
  std::string body = R"~(<defs><marker id="k0" markerWidth="600" markerHeight="460">)~"
                     R"~(<rect width="600" height="460"/></marker>)~";
  for (int level = 1; level <= 4; ++level) {
    body += fmt::format(
        R"~(<marker id="k{0}" markerWidth="600" markerHeight="460"><path d="{1}" )~"
        R"~(marker-start="url(#k{2})" marker-mid="url(#k{2})" marker-end="url(#k{2})"/></marker>)~",
        level, points, level - 1);
  }
  return window_svg(body + fmt::format(R"~(</defs><path d="{}" marker-start="url(#k4)" )~"
                                       R"~(marker-mid="url(#k4)" marker-end="url(#k4)"/>)~",
                                       points));
}

// An SVG of `width` x `height` pixels filled black.
std::string black_svg(int width, int height) {
  return fmt::format(
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}"><rect width="100%" height="100%" fill="#000"/></svg>)~",
      width, height);
}

// Whether a black 64 x 64 SVG is drawn at 200 %: the worker serves the next image.
bool plain_svg_drawn() {
  cairo_surface_t* plain = render_svg(black_svg(64, 64), 2.0);
  const bool drawn = plain && cairo_image_surface_get_width(plain) == 128 &&
                     pixel_at(plain, 64, 64) == kBlack;
  if (plain) cairo_surface_destroy(plain);
  return drawn;
}

// Whether this process has no child, running or ended and not waited for.
bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(SvgWorkerTest, AHostileSvgIsDrawnWithinTheBoundsOrMissing) {
  const struct {
    const char* what;
    std::string svg;
  } cases[] = {
      // librsvg fails an assertion on the text's height and aborts.
      {"a text of font-size 1e7",
       R"~(<svg xmlns="http://www.w3.org/2000/svg"><text font-size="1e7">x</text></svg>)~"},
      // cairo makes every dash of the path, on the surface or not: gigabytes.
      {"a dashed path of a million pixels",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><path d="M0 9H1e6" )~"
       R"~(stroke="#000" stroke-dasharray=".01"/></svg>)~"},
      {"uses fanning out 10 a level", use_fan_out()},
      {"a path of 30,000 segments", long_path()},
      {"markers fanning out", marker_fan_out()},
      {"dashed circles",
       window_svg(repeated(R"~(<circle cx="300" cy="230" r="{}" stroke="#000" )~"
                           R"~(stroke-dasharray=".01" fill="none"/>)~",
                           200))},
      {"5,000 rectangles with opacity",
       window_svg(repeated(R"~(<rect width="600" height="460" opacity=".5"/>)~", 5000))},
      {"wide strokes",
       window_svg(repeated(R"~(<circle cx="300" cy="230" r="{}" stroke="#000" )~"
                           R"~(stroke-width="1e4" fill="none"/>)~",
                           2000))},
      {"100 nested blend groups",
       window_svg(nested(R"~(<g style="mix-blend-mode:multiply">)~", "</g>", 100))},
      {"100 nested masks",
       window_svg(nested(R"~(<mask id="m{0}"><rect width="600" height="460" fill="#fff"/></mask>)~"
                         R"~(<g mask="url(#m{0})">)~",
                         "</g>", 100))},
      {"250 nested opacity groups", window_svg(nested(R"~(<g opacity=".99">)~", "</g>", 250))},
      {"200 nested svg elements",
       window_svg(nested(R"~(<svg width="600" height="460" opacity=".99">)~", "</svg>", 200))},
      {"many text elements",
       window_svg(repeated(R"~(<text x="{}" y="100" font-size="40">WWWWWWWWWW</text>)~", 4500))},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.svg.size(), kMaxSvgBytes) << c.what;
    const uint64_t before = knt::test::resident_bytes();
    const knt::test::WatchedChild child = knt::test::run_watched(
        [&] {
          cairo_surface_t* surface = render_svg(c.svg, 2.0);
          if (surface) cairo_surface_destroy(surface);
          if (!plain_svg_drawn()) return 1;
          detail::end_svg_worker();
          return no_child_left() ? 0 : 2;
        },
        before + 2 * kBound, 60s);
    const uint64_t added = child.peak_resident_bytes - std::min(child.peak_resident_bytes,
                                                                child.resident_at_fork);
    EXPECT_FALSE(child.passed_watchdog) << c.what << ": took more than 512 MiB";
    EXPECT_EQ(child.exit_code, 0)
        << c.what << ": aborted, or the next SVG was not drawn (1), or a worker was left (2)";
    EXPECT_LT(added, kBound) << c.what << ": took " << (added >> 20) << " MiB";
  }
}

TEST(SvgWorkerTest, AnEndSignalGivesTheDrawingUp) {
  const knt::test::WatchedChild child = knt::test::run_watched(
      [] {
        detail::install_end_signal_handlers();
        // Pending: an SVG is missing, and the loop turns to end the run.
        ::raise(SIGTERM);
        cairo_surface_t* surface = render_svg(black_svg(64, 64), 2.0);
        if (surface) return 1;
        // Taken by the loop: SVGs are drawn again.
        if (detail::take_end_signals().ends != 1 || !plain_svg_drawn()) return 2;
        // During a drawing of a minute: it is given up, the worker ended.
        std::thread([] {
          std::this_thread::sleep_for(200ms);
          ::kill(::getpid(), SIGTERM);
        }).detach();
        surface = render_svg(use_fan_out(), 2.0);
        if (surface) return 3;
        return no_child_left() ? 0 : 4;
      },
      knt::test::resident_bytes() + 2 * kBound, 60s);
  EXPECT_EQ(child.exit_code, 0) << "drawn with an end signal pending (1), not drawn after it "
                                   "was taken (2), drawn (3), or a worker was left (4)";
}

// The pixels librsvg draws of `svg` at `scale` in this process, the way the kit drew them before
// its worker did.
PaintedSurface drawn_here(const std::string& svg, double scale) {
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
  if (!handle) return nullptr;
  double width = 0, height = 0;
  (void)rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height);
  PaintedSurface surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(std::round(width * scale)),
      static_cast<int>(std::round(height * scale))));
  cairo_t* cr = cairo_create(surface.get());
  const RsvgRectangle viewport{0, 0,
                               static_cast<double>(cairo_image_surface_get_width(surface.get())),
                               static_cast<double>(cairo_image_surface_get_height(surface.get()))};
  (void)rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  g_object_unref(handle);
  cairo_surface_flush(surface.get());
  return surface;
}

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) {
    return false;
  }
  for (int y = 0; y < height; ++y) {
    const unsigned char* row_a = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char* row_b = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    if (std::memcmp(row_a, row_b, static_cast<size_t>(width) * 4) != 0) return false;
  }
  return true;
}

TEST(SvgWorkerTest, TheShippedSkinsSvgsAreDrawnAsLibrsvgDrawsThem) {
  std::ifstream in(KNT_SKIN_ARCHIVE, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto skin =
      SkinArchive::open({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "");
  ASSERT_TRUE(skin) << skin.error().message;
  for (const char* file : {"Image/BtnInstall.svg", "Image/CheckLicence.svg", "Image/BkPath.svg",
                           "Image/BtnSelectPath.svg", "Image/BtnMin.svg", "Image/BtnClose.svg",
                           "Image/ProgressBk.svg", "Image/ProgressFore.svg"}) {
    const auto svg = skin->read(file);
    ASSERT_TRUE(svg) << file;
    const std::string& text = *svg;
    for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
      const PaintedSurface expected = drawn_here(text, scale);
      const PaintedSurface drawn(render_svg(text, scale));
      ASSERT_TRUE(expected && drawn) << file << " at " << scale;
      EXPECT_TRUE(same_pixels(drawn.get(), expected.get())) << file << " at " << scale;
    }
  }
}

}  // namespace
}  // namespace uikit
