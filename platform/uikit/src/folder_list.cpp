/*
 * Builds and drives the folder picker's list. The constructor makes kVisibleRows rows and a
 * three-part scroll bar once, keeping raw pointers to them. show reads a folder's sub-folders and
 * resets the ListScroll. click, key and wheel change that scroll's top and selection, and each
 * then calls refresh. refresh copies the names in view into the rows, marks the selection and
 * sizes the bar's parts. Paths are joined with backslashes.
 */
#include "folder_list.h"

#include <SDL.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/find_files.h"
#include "uikit/name_order.h"

namespace uikit {
namespace {

constexpr int kRowHeight = 26;
constexpr int kBarWidth = 8;
constexpr int kMinThumb = 24;
constexpr const char* kSelectedColor = "#FFDCE3FF";
constexpr const char* kThumbColor = "#FFB8C2D6";
constexpr const char* kTrackColor = "#FFF3F5FA";

std::vector<std::string> sub_folders(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that already ends in a backslash gets only "*" added. When the search fails, the list
  // is empty.
  auto entries = platform::find_files::find(folder + (folder.ends_with("\\") ? "*" : "\\*"));
  if (!entries) return names;
  for (const auto& entry : *entries) {
    // The "." and ".." entries are dropped, so only real sub-folders are listed.
    if (entry.is_directory() && entry.name != "." && entry.name != "..") names.push_back(entry.name);
  }
  // As Windows' folder browser lists them: without case, and "f2" before "f10".
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return lists_before(a, b); });
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  // For example, "C:\" and "x" give "C:\x", while "C:\a" and "x" give "C:\a\x".
  return (folder.ends_with("\\") ? folder : folder + "\\") + name;
}

std::unique_ptr<Control> make(const char* class_name,
                              std::initializer_list<std::pair<const char*, std::string>> attributes) {
  auto control = create_control(class_name);
  // Attributes are applied in the order they are listed.
  for (const auto& [name, value] : attributes) control->set_attribute(name, value);
  return control;
}

// One row: a folder drawn as its tab and body in the desktop's folder yellow (no bundled font
// has a folder glyph), then the folder's name as the button to click.
std::unique_ptr<Control> folder_row(size_t index) {
  auto row = make("HorizontalLayout", {{"height", std::to_string(kRowHeight)}});
  for (const char* pos : {"10,7,18,11", "10,9,27,20"}) {
    row->add(make("Control", {{"float", "true"}, {"pos", pos}, {"bkcolor", "#FFF2B63C"},
                              {"borderround", "2"}}));
  }
  // The button's name carries the row index, such as "folder3". Its text is filled in later by
  // refresh.
  row->add(make("Button", {{"name", fmt::format("folder{}", index)},
                           {"align", "left"},
                           {"textpadding", "36,0,8,0"},
                           {"textcolor", "#FF1F2937"},
                           {"endellipsis", "true"}}));
  return row;
}

}  // namespace

FolderList::FolderList(Control& list) {
  auto rows = make("VerticalLayout", {});
  for (size_t i = 0; i < kVisibleRows; ++i) {
    Control* row = rows->add(folder_row(i));
    rows_.push_back(row);
    // The button is the last child added to the row, so back() is the row's entry.
    entries_.push_back(row->children().back().get());
  }
  list.add(std::move(rows));
  auto bar = make("VerticalLayout", {{"width", std::to_string(kBarWidth)},
                                     {"padding", "4,0,0,0"},
                                     {"bkcolor", kTrackColor},
                                     {"borderround", "4"}});
  // Page-up, thumb and page-down stack top to bottom in the bar, and place_scroll_bar sets their
  // heights.
  page_up_ = bar->add(make("Button", {{"name", "pageup"}}));
  thumb_ = bar->add(make("Control", {{"name", "thumb"}, {"bkcolor", kThumbColor},
                                     {"borderround", "4"}}));
  page_down_ = bar->add(make("Button", {{"name", "pagedown"}}));
  bar_ = list.add(std::move(bar));
}

void FolderList::show(const std::string& folder) {
  folder_ = folder;
  names_ = sub_folders(folder);
  // A new ListScroll drops the old top and selection.
  scroll_ = ListScroll(names_.size(), kVisibleRows);
  refresh();
}

std::optional<std::string> FolderList::selected_path() const {
  if (!scroll_.selected) return std::nullopt;
  return joined(folder_, names_[*scroll_.selected]);
}

std::optional<std::string> FolderList::entry_path(const Control& sender) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // A row below the last name shows nothing, so it yields no path.
    if (entries_[i] == &sender && scroll_.top + i < names_.size()) {
      return joined(folder_, names_[scroll_.top + i]);
    }
  }
  return std::nullopt;
}

bool FolderList::click(const Control& sender) {
  if (&sender == page_up_ || &sender == page_down_) {
    // A page is one row fewer than the view, so the last row of one page stays visible as the
    // first of the next.
    const long page = static_cast<long>(kVisibleRows) - 1;
    scroll_.scroll(&sender == page_up_ ? -page : page);
    refresh();
    return true;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i] != &sender) continue;
    // A click on an empty row selects nothing but still refreshes.
    if (scroll_.top + i < names_.size()) scroll_.select(static_cast<long>(scroll_.top + i));
    refresh();
    return true;
  }
  return false;
}

bool FolderList::key(int32_t keycode) {
  const long page = static_cast<long>(kVisibleRows) - 1;
  switch (keycode) {
    case SDLK_UP: scroll_.move(-1); break;
    case SDLK_DOWN: scroll_.move(1); break;
    case SDLK_PAGEUP: scroll_.move(-page); break;
    case SDLK_PAGEDOWN: scroll_.move(page); break;
    case SDLK_HOME: scroll_.select(0); break;
    case SDLK_END: scroll_.select(static_cast<long>(names_.size()) - 1); break;
    default: return false;
  }
  refresh();
  return true;
}

void FolderList::wheel(int notches) {
  // A positive notch count moves toward the top. Two notches move the top back six entries.
  scroll_.scroll(-notches * kWheelRows);
  refresh();
}

// Shows the entries from the top index on, marks the selected one and places the scroll bar.
void FolderList::refresh() {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const size_t index = scroll_.top + i;
    const bool used = index < names_.size();
    rows_[i]->set_visible(used);
    entries_[i]->set_text(used ? names_[index] : std::string());
    // selected is optional, so this compares false for every row when nothing is selected.
    rows_[i]->set_attribute("bkcolor", scroll_.selected == index ? kSelectedColor : "");
    rows_[i]->invalidate();
  }
  place_scroll_bar();
}

// The thumb's share of the track is the share of the entries in view; the track above and below
// it pages up and down. With every entry in view there is no bar.
void FolderList::place_scroll_bar() {
  const bool needed = names_.size() > kVisibleRows;
  bar_->set_visible(needed);
  if (!needed) return;
  // With 10 rows of 26 pixels, the track is 260.
  const int track = static_cast<int>(kVisibleRows) * kRowHeight;
  // With 40 names, the thumb is 260 * 10 / 40 = 65. With 200 names, 13 is raised to kMinThumb, 24.
  const int thumb = std::max(kMinThumb, static_cast<int>(track * kVisibleRows / names_.size()));
  // The space above the thumb grows with top's share of last_top. With a 65-pixel thumb and top at
  // half of last_top, it is 195 / 2 = 97.
  const int above = static_cast<int>((track - thumb) * scroll_.top / scroll_.last_top());
  // A part with no height is hidden instead of drawn empty.
  page_up_->set_visible(above > 0);
  page_up_->set_fixed_height(above);
  thumb_->set_fixed_height(thumb);
  page_down_->set_visible(above + thumb < track);
  // The three heights always add up to the track.
  page_down_->set_fixed_height(track - thumb - above);
}

}  // namespace uikit
