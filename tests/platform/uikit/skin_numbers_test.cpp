// A skin's numbers are held to what a screen can hold as the layout is read: widths, heights,
// positions, paddings and insets of any size (the limits of an int, numbers past them, negative
// ones) lay out and paint without an overflow at every scale, and every control lands within the
// screen's range.
#include <cairo.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "uikit/images.h"
#include "uikit/layout.h"
#include "uikit/layout_parser.h"
#include "uikit/painter.h"

namespace uikit {
namespace {

// Both limits are given as text because the parser reads them from attributes. Adding anything to
// kIntMax, or negating kIntMin, would overflow an int unless the parser holds them first.
const std::string kIntMax = "2147483647";
const std::string kIntMin = "-2147483648";
const std::string kHuge = "99999999999999999999999";  // past every integer type

// Builds the four-number "left,top,right,bottom" form that padding, inset and pos take;
// all_four("7") gives "7,7,7,7".
std::string all_four(const std::string& number) {
  return number + "," + number + "," + number + "," + number;
}

// Wraps `body` in a Window element carrying the `window` attributes. It parses with no skin
// archive, so only the numbers and the tree matter here, not any images.
platform::Result<LayoutDocument> parse(const std::string& window, const std::string& body) {
  return parse_layout_text("<Window " + window + ">" + body + "</Window>", nullptr);
}

// The 64 x 64 surface is far smaller than any layout. This only checks that painting the held
// rects at `scale` finishes without an overflow; no pixel is inspected.
void paint(LayoutDocument& document, double scale) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  ImageStore images(nullptr);
  Painter painter(cr, images, document.fonts, document.default_font, scale);
  painter.paint_tree(*document.root);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Walks the whole tree and checks each of the four edges of every control against kMaxPixels in
// both directions. A failure names the case, the class and the control.
void expect_on_screen(const Control& control, const std::string& what) {
  const Rect& r = control.rect();
  for (int edge : {r.left, r.top, r.right, r.bottom}) {
    EXPECT_LE(std::abs(edge), kMaxPixels) << what << ": " << control.class_name() << " "
                                          << control.name();
  }
  for (const auto& child : control.children()) expect_on_screen(*child, what);
}

// Stacks 30,000 controls vertically, each with height and top/bottom padding of kIntMax. Summed in
// an int, their offsets would wrap many times; the final unsized control comes after all of them.
std::string long_run() {
  std::string run = "<VerticalLayout>";
  for (int i = 0; i < 30000; ++i) {
    run += "<Control height=\"" + kIntMax + "\" padding=\"0," + kIntMax + ",0," + kIntMax + "\"/>";
  }
  return run + "<Control name=\"last\"/></VerticalLayout>";
}

// Every case must parse, lay out, paint and stay on screen. A parse failure stops the test,
// because the hostile numbers are meant to be held, not rejected.
TEST(SkinNumbers, HostileNumbersLayOutAndPaintOnTheScreen) {
  const struct {
    const char* what;
    std::string window;
    std::string body;
  } cases[] = {
      {"a floating control of the largest height placed below the top", "size=\"600,460\"",
       "<VerticalLayout><Control float=\"true\" pos=\"0,10,100,20\" height=\"" + kIntMax +
           "\"/><Control float=\"true\" pos=\"0,10,100,20\" height=\"" + kIntMax +
           "\" floatalign=\"vcenter\"/></VerticalLayout>"},
      {"widths and heights at the limits of an int", "size=\"600,460\"",
       "<HorizontalLayout><Control width=\"" + kIntMax + "\" height=\"" + kIntMax +
           "\"/><Control width=\"" + kIntMin + "\" height=\"" + kIntMin + "\" horzpaddingcenter=\"true\"/>"
           "<Control width=\"" + kIntMax + "\" vertpaddingcenter=\"true\"/></HorizontalLayout>"},
      {"paddings", "size=\"600,460\"",
       "<VerticalLayout><Control padding=\"" + all_four(kIntMax) + "\" height=\"10\"/><Control padding=\"" +
           all_four(kIntMin) + "\"/><HorizontalLayout padding=\"" + all_four(kIntMax) +
           "\"><Control padding=\"" + all_four(kIntMax) + "\"/></HorizontalLayout></VerticalLayout>"},
      {"insets", "size=\"600,460\"",
       "<VerticalLayout inset=\"" + all_four(kIntMax) + "\"><Container inset=\"" + all_four(kIntMin) +
           "\"><Control/></Container></VerticalLayout>"},
      {"positions", "size=\"600,460\"",
       "<Container><Button float=\"true\" pos=\"" + kIntMin + "," + kIntMin + "," + kIntMax + "," +
           kIntMax + "\"/><Button float=\"true\" pos=\"" + all_four(kIntMax) +
           "\" floatalign=\"right bottom\" padding=\"" + all_four(kIntMin) + "\"/></Container>"},
      {"numbers past the range of any integer", "size=\"" + kHuge + "," + kHuge + "\"",
       "<VerticalLayout inset=\"" + all_four(kHuge) + "\"><Control width=\"" + kHuge + "\" height=\"-" +
           kHuge + "\" padding=\"" + all_four("-" + kHuge) + "\"/></VerticalLayout>"},
      {"a window of the largest size", "size=\"" + kIntMax + "," + kIntMax + "\"",
       "<TabLayout><VerticalLayout><Control height=\"" + kIntMax + "\"/></VerticalLayout></TabLayout>"},
      {"text paddings, borders and a progress range", "size=\"600,460\"",
       "<VerticalLayout><Label text=\"x\" textpadding=\"" + kIntMax + "," + kIntMax + "," + kIntMin +
           "," + kIntMin + "\" bordersize=\"" + kIntMax + "\" bordercolor=\"#FF000000\" borderround=\"" +
           kIntMax + "\"/><RichEdit text=\"x\" textpadding=\"" + all_four(kIntMin) +
           "\"/><Progress min=\"" + kIntMin + "\" max=\"" + kIntMax + "\" value=\"" + kIntMax +
           "\"/></VerticalLayout>"},
      {"a long run of the largest heights and paddings", "size=\"600,460\"", long_run()},
  };
  // Scale 2.0 is run as well, because scaling multiplies numbers that may already sit at the
  // bound.
  for (const double scale : {1.0, 2.0}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + " at " + std::to_string(scale);
      auto document = parse(c.window, c.body);
      ASSERT_TRUE(document) << what << ": " << document.error().message;
      // Layout comes before paint, since the painter draws from the rects that layout sets.
      layout_document(*document, scale);
      paint(*document, scale);
      expect_on_screen(*document->root, what);
    }
  }
}

// The numbers are held as the layout is read: a size to [0, kMaxPixels], a position, padding or
// inset to [-kMaxPixels, kMaxPixels]; a text that is no number at all still counts as none.
TEST(SkinNumbers, NumbersAreHeldAsTheyAreRead) {
  // Window height -5 and the two widths show the low end of sizes. "wide" is not a number at all,
  // and kHuge fits no integer type.
  auto document = parse("size=\"" + kIntMax + ",-5\" mininfo=\"" + kHuge + "," + kHuge + "\"",
                        "<VerticalLayout name=\"outer\" inset=\"" + kIntMin + ",1," + kHuge +
                            ",-2\"><Control name=\"big\" width=\"" + kIntMax + "\" height=\"" + kHuge +
                            "\" padding=\"" + kIntMax + ",-7," + kIntMin + ",7\"/><Control name=\"small\" "
                            "width=\"" + kIntMin + "\" height=\"wide\"/></VerticalLayout>");
  ASSERT_TRUE(document) << document.error().message;
  // kIntMax is above the size bound, so it is held to kMaxPixels. The -5 height becomes 0, and the
  // mininfo kHuge values also become kMaxPixels.
  EXPECT_EQ(document->window.width, kMaxPixels);
  EXPECT_EQ(document->window.height, 0);
  EXPECT_EQ(document->window.min_width, kMaxPixels);
  EXPECT_EQ(document->window.min_height, kMaxPixels);
  const auto& outer = static_cast<const Container&>(*document->root->find("outer"));
  // An inset may be negative, so kIntMin becomes -kMaxPixels rather than 0. kHuge becomes
  // kMaxPixels, and the small values 1 and -2 pass through unchanged.
  EXPECT_EQ(outer.inset(), (Rect{-kMaxPixels, 1, kMaxPixels, -2}));
  const Control& big = *document->root->find("big");
  EXPECT_EQ(big.fixed_width(), kMaxPixels);
  EXPECT_EQ(big.fixed_height(), kMaxPixels);
  // Each padding side is held on its own: kIntMax becomes kMaxPixels, kIntMin becomes -kMaxPixels,
  // and -7 and 7 stay as they are.
  EXPECT_EQ(big.padding(), (Rect{kMaxPixels, -7, -kMaxPixels, 7}));
  const Control& small = *document->root->find("small");
  // A negative width is a size, so kIntMin becomes 0. The non-numeric height "wide" also reads as
  // 0.
  EXPECT_EQ(small.fixed_width(), 0);
  EXPECT_EQ(small.fixed_height(), 0);

  // A floating control of the largest height, 10 pixels below the top, ends at the screen's
  // last row.
  auto floating = parse("size=\"600,460\"", "<VerticalLayout><Control name=\"floating\" "
                        "float=\"true\" pos=\"0,10,100,20\" height=\"" + kIntMax + "\"/></VerticalLayout>");
  ASSERT_TRUE(floating) << floating.error().message;
  layout_document(*floating, 1.0);
  // The right edge keeps pos's 100. The bottom follows the fixed height instead of pos's 20: it is
  // held to kMaxPixels rather than reaching 10 + kIntMax.
  EXPECT_EQ(floating->root->find("floating")->rect(), (Rect{0, 10, 100, kMaxPixels}));
}

}  // namespace
}  // namespace uikit
