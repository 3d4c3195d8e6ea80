/*
 * Builds an edit field's caret stops from a Pango layout. Each stop pairs a character's byte
 * offset with the pixel x of its leading edge, and one more stop marks the text's end. The
 * EditLayout constructor records the layout's pixel size and these stops. Its Release deleter
 * hands the layout's reference back with g_object_unref.
 */
#include "uikit/edit_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>

namespace uikit {
namespace {

// One pass over the layout's characters, then the text's end.
std::vector<RichEdit::CaretStop> lay_out_stops(PangoLayout* layout, size_t text_size) {
  std::vector<RichEdit::CaretStop> stops;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    // In a do-while, continue still runs the loop condition, so the iterator advances past a
    // position with no run instead of looping on it.
    if (!run) continue;  // a line's end
    PangoRectangle extents{};
    pango_layout_iter_get_char_extents(iter, &extents);
    // An odd bidi level is right-to-left, where a character's leading edge is its right side, so x
    // + width is used.
    const bool right_to_left = run->item->analysis.level % 2 != 0;
    stops.push_back({static_cast<size_t>(pango_layout_iter_get_index(iter)),
                     PANGO_PIXELS(right_to_left ? extents.x + extents.width : extents.x)});
  } while (pango_layout_iter_next_char(iter));
  pango_layout_iter_free(iter);
  PangoRectangle end{};
  // The text's byte size as an index gives the position after the last character.
  pango_layout_index_to_pos(layout, static_cast<int>(text_size), &end);
  stops.push_back({text_size, PANGO_PIXELS(end.x)});
  // The visit order need not be the offset order in mixed-direction text, and caret_stop_x
  // binary-searches by offset. The stable sort keeps equal offsets in the order they were visited.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const auto& a, const auto& b) { return a.offset < b.offset; });
  return stops;
}

}  // namespace

void EditLayout::Release::operator()(PangoLayout* layout) const { g_object_unref(layout); }

EditLayout::EditLayout(PangoLayout* layout, std::string_view text, std::string key)
    : key_(std::move(key)), layout_(layout) {
  pango_layout_get_pixel_size(layout, &width_, &height_);
  stops_ = lay_out_stops(layout, text.size());
}

}  // namespace uikit
