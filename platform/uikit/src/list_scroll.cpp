/*
 * Moves a list's first shown row and its selection, keeping both within the rows there are.
 */
#include "uikit/list_scroll.h"

#include <algorithm>

namespace uikit {

void ListScroll::scroll(long rows) {
  const long to = static_cast<long>(top) + rows;
  top = static_cast<size_t>(std::clamp(to, 0L, static_cast<long>(last_top())));
}

void ListScroll::select(long index) {
  if (count == 0) return;
  const size_t at = static_cast<size_t>(std::clamp(index, 0L, static_cast<long>(count) - 1));
  selected = at;
  if (at < top) top = at;
  // With top 0 and 5 visible rows, selecting row 7 sets top to 3, showing rows 3 to 7.
  if (at >= top + visible) top = at + 1 - visible;
}

void ListScroll::move(long rows) {
  // With nothing selected, moving down selects the first row and moving up selects the last.
  if (!selected) {
    select(rows > 0 ? 0 : static_cast<long>(count) - 1);
    return;
  }
  select(static_cast<long>(*selected) + rows);
}

}  // namespace uikit
