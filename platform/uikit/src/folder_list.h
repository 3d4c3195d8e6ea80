// The folder picker's list of sub-folders: a fixed set of rows that show a scrolled window of the
// folder's entries, a selection, and a scroll bar. The rows are made once and only change their
// texts, so a click handler never frees the entry it was called for; the wheel, the arrow, page,
// Home and End keys and the scroll bar move through every entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uikit/control.h"
#include "uikit/list_scroll.h"

namespace uikit {

class FolderList {
 public:
  // Rows the list shows at once and entries a wheel notch scrolls.
  static constexpr size_t kVisibleRows = 10;
  static constexpr long kWheelRows = 3;

  // Builds the rows and the scroll bar into `list`, an empty horizontal layout.
  explicit FolderList(Control& list);

  // Lists the sub-folders of `folder` from the top, nothing selected.
  void show(const std::string& folder);
  const std::string& folder() const { return folder_; }
  // The selected entry as a full path; nullopt when nothing is selected.
  std::optional<std::string> selected_path() const;
  // The full path of the entry that `sender` shows; nullopt when it is no entry of the list.
  std::optional<std::string> entry_path(const Control& sender) const;

  // A click on a part of the list (an entry selects it, the scroll bar pages); false when
  // `sender` is not part of the list.
  bool click(const Control& sender);
  // The arrow, page, Home and End keys (SDL key codes); false for any other key.
  bool key(int32_t keycode);
  void wheel(int notches);

 private:
  void refresh();
  void place_scroll_bar();

  std::string folder_;
  std::vector<std::string> names_;
  ListScroll scroll_{0, kVisibleRows};
  std::vector<Control*> rows_;
  std::vector<Control*> entries_;
  Control* bar_ = nullptr;
  Control* page_up_ = nullptr;
  Control* thumb_ = nullptr;
  Control* page_down_ = nullptr;
};

}  // namespace uikit
