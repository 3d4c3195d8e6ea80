/*
 * Lays out a control tree in one recursive pass. place sets a control's rect and, for a container,
 * shrinks it by the inset to an inner area. Floating children are placed inside that area first.
 * By kind, place then hands the rest to run for vertical or horizontal stacks, pages for a tab
 * layout showing only its selected page, or overlay, where every child fills the area. Each of
 * these calls place again for the children. Fixed sizes and padding are scaled here, and an
 * auto-width button gets its fixed width from the measuring callback.
 */
#include "uikit/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace uikit {
namespace {

// lround rounds halves away from zero: 7 at 1.5 is 10.5, giving 11.
int scaled(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

struct Pass {
  double scale;
  const MeasureText& measure;

  // A control lands within what a screen can hold, so the sums below start from small numbers
  // at every depth.
  void place(Control& control, const Rect& wanted) {
    const Rect rect = screen_rect(wanted.left, wanted.top, wanted.right, wanted.bottom);
    control.set_rect(rect);
    if (!control.is(Kind::Container)) return;
    auto& container = static_cast<Container&>(control);
    // Without inset_scales the inset is taken as raw pixels.
    const double inset_scale = container.inset_scales() ? scale : 1.0;
    const Rect inset = container.inset().scaled(inset_scale);
    const Rect inner{rect.left + inset.left, rect.top + inset.top, rect.right - inset.right,
                     rect.bottom - inset.bottom};
    for (auto& child : control.children()) {
      if (child->floating()) place_floating(*child, inner);
    }
    switch (control.kind()) {
      case Kind::VerticalLayout: run(control, inner, true); break;
      case Kind::HorizontalLayout: run(control, inner, false); break;
      case Kind::TabLayout: pages(static_cast<TabLayout&>(control), inner); break;
      default: overlay(control, inner); break;
    }
  }

  int width_of(Control& c) {
    // The measured width is stored as the unscaled fixed width, clamped to 0..kMaxPixels, and then
    // scaled like any other fixed width.
    if (c.is(Kind::Button) && static_cast<Button&>(c).auto_width() && measure) {
      c.set_fixed_width(std::clamp(measure(c), 0, kMaxPixels));
    }
    return scaled(c.fixed_width(), scale);
  }

  void place_floating(Control& child, const Rect& inner) {
    const Rect pos = child.float_pos().scaled(scale);
    // A zero fixed size takes the float_pos rect's size instead.
    const int w = child.fixed_width() ? width_of(child) : pos.width();
    const int h = child.fixed_height() ? scaled(child.fixed_height(), scale) : pos.height();
    int x = inner.left + pos.left;
    int y = inner.top + pos.top;
    const std::string& align = child.float_align();
    const Rect pad = child.padding().scaled(scale);
    // Keywords are matched as substrings, and later matches override earlier ones: "center"
    // overrides "right", and "bottom" overrides "vcenter". Any text containing "vcenter" is not
    // centred horizontally.
    if (align.find("right") != std::string::npos) x = inner.right - w - pad.right;
    if (align.find("center") != std::string::npos && align.find("vcenter") == std::string::npos) {
      x = inner.left + (inner.width() - w) / 2;
    }
    if (align.find("vcenter") != std::string::npos) y = inner.top + (inner.height() - h) / 2;
    if (align.find("bottom") != std::string::npos) y = inner.bottom - h - pad.bottom;
    place(child, {x, y, x + w, y + h});
  }

  // A vertical or horizontal run: fixed sizes first, the rest shared by the flexible children.
  // The run's total and position grow with the number of children, which nothing bounds, so
  // they are counted in 64 bits.
  void run(Control& control, const Rect& inner, bool vertical) {
    std::vector<Control*> items;
    for (auto& child : control.children()) {
      // Hidden in-flow children get an empty rect and take no room. Floating ones were already
      // placed.
      if (child->visible() && !child->floating()) items.push_back(child.get());
      else if (!child->floating()) child->set_rect({});
    }
    const int length = vertical ? inner.height() : inner.width();
    int64_t fixed_total = 0;
    int flexible = 0;
    bool centre_run = false;
    for (Control* c : items) {
      const Rect pad = c->padding().scaled(scale);
      // A size of 0 marks the child as flexible.
      const int size = vertical ? scaled(c->fixed_height(), scale) : width_of(*c);
      // Padding counts for every child, flexible or not.
      fixed_total += vertical ? pad.top + pad.bottom : pad.left + pad.right;
      if (size > 0) fixed_total += size;
      else ++flexible;
      if (!vertical && c->horz_center()) centre_run = true;
    }
    // A length of 300 with 100 fixed and 3 flexible gives each a share of 66, leaving 2 pixels
    // unused. An overfull run gives a share of 0 rather than a negative one.
    const int share =
        flexible ? static_cast<int>(std::max<int64_t>(0, (length - fixed_total) / flexible)) : 0;
    int64_t at = vertical ? inner.top : inner.left;
    // Only a horizontal run with no flexible child is centred as a whole: 300 wide with 200 fixed
    // starts 50 pixels in.
    if (centre_run && flexible == 0) at += std::max<int64_t>(0, (length - fixed_total) / 2);
    for (Control* c : items) {
      const Rect pad = c->padding().scaled(scale);
      if (vertical) {
        int h = scaled(c->fixed_height(), scale);
        if (h == 0) h = share;
        int w = width_of(*c);
        if (w == 0) w = inner.width() - pad.left - pad.right;
        int x = inner.left + pad.left;
        if (c->horz_center()) x = inner.left + (inner.width() - w) / 2;
        at += pad.top;
        place(*c, screen_rect(x, at, x + w, at + h));
        at += h + pad.bottom;
      } else {
        int w = width_of(*c);
        if (w == 0) w = share;
        int h = scaled(c->fixed_height(), scale);
        if (h == 0) h = inner.height() - pad.top - pad.bottom;
        int y = inner.top + pad.top;
        // A child with a fixed height is centred vertically in the row even without vert_center.
        if (c->vert_center() || c->fixed_height()) y = inner.top + (inner.height() - h) / 2;
        at += pad.left;
        place(*c, screen_rect(at, y, at + w, y + h));
        at += w + pad.right;
      }
    }
  }

  void pages(TabLayout& tab, const Rect& inner) {
    for (size_t i = 0; i < tab.children().size(); ++i) {
      Control& page = *tab.children()[i];
      if (page.floating()) continue;
      // Only the selected page is laid out. The others are cleared with their whole subtree, and
      // floating pages were placed earlier.
      if (static_cast<int>(i) == tab.selected_index()) place(page, inner);
      else hide(page);
    }
  }

  void hide(Control& control) {
    control.set_rect({});
    // Descendants are cleared too, so none keeps a rect from an earlier layout.
    for (auto& child : control.children()) hide(*child);
  }

  void overlay(Control& control, const Rect& inner) {
    for (auto& child : control.children()) {
      if (child->floating()) continue;
      if (!child->visible()) {
        hide(*child);
        continue;
      }
      const Rect pad = child->padding().scaled(scale);
      // Each visible child fills the inner area less its padding, unless it has a fixed size.
      int w = width_of(*child), h = scaled(child->fixed_height(), scale);
      if (w == 0) w = inner.width() - pad.left - pad.right;
      if (h == 0) h = inner.height() - pad.top - pad.bottom;
      int x = inner.left + pad.left, y = inner.top + pad.top;
      if (child->horz_center()) x = inner.left + (inner.width() - w) / 2;
      if (child->vert_center()) y = inner.top + (inner.height() - h) / 2;
      place(*child, {x, y, x + w, y + h});
    }
  }
};

}  // namespace

void layout_tree(Control& root, const Rect& area, double scale, const MeasureText& measure) {
  Pass pass{scale, measure};
  pass.place(root, area);
}

}  // namespace uikit
