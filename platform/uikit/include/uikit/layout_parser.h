// The layout loader: reads a window's XML layout (and the files it includes, such as font.xml)
// from the skin and builds the control tree. It knows no control's attributes: each element
// becomes the control of its class and receives its attributes by name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "uikit/control.h"
#include "uikit/geometry.h"
#include "uikit/skin_archive.h"

namespace uikit {

struct Font {
  int id = 0;
  std::string face;
  int size = 12;  // pixels at 100 % scale
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool shared = false;
  bool is_default = false;
};

// The attributes of the root element.
struct WindowAttributes {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  Rect caption{};  // the drag area: left, top, right (from the right edge), bottom
  bool show_shadow = false;
  bool auto_dpi = false;
  uint32_t tooltip_background = 0xFFFFFFFFu;
  uint32_t tooltip_text = 0xFF000000u;
  std::map<std::string, std::string, std::less<>> all;  // every attribute as written
};

struct LayoutDocument {
  WindowAttributes window;
  std::map<int, Font> fonts;
  int default_font = 0;
  std::unique_ptr<Control> root;
};

// Parses `file` of the skin. 2 when the file is missing, 13 when it is not a layout.
platform::Result<LayoutDocument> parse_layout(const SkinArchive& skin, std::string_view file);
// The same from XML text (includes are looked up in `skin` when given).
platform::Result<LayoutDocument> parse_layout_text(std::string_view xml, const SkinArchive* skin);

}  // namespace uikit
