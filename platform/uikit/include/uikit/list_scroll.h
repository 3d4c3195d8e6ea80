// A list that shows a window of its entries: which entries are in view and which one is
// selected, moved by scrolling, by the arrow and page keys and by selecting. Pure arithmetic, so
// that it is tested without a display.
#pragma once

#include <cstddef>
#include <optional>

namespace uikit {

// Which entries of a list show and which one is selected, by index.
struct ListScroll {
  explicit ListScroll(size_t entries = 0, size_t in_view = 1) : count(entries), visible(in_view) {}

  size_t count = 0;
  size_t visible = 1;
  size_t top = 0;
  std::optional<size_t> selected;

  size_t last_top() const { return count > visible ? count - visible : 0; }
  // Scrolls by `rows` (negative: up), kept inside the list.
  void scroll(long rows);
  // Selects `index` (kept inside the list) and scrolls it into view.
  void select(long index);
  // Moves the selection by `rows`; with nothing selected a move down selects the first entry
  // and a move up the last.
  void move(long rows);
};

}  // namespace uikit
