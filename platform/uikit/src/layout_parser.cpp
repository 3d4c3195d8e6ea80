#include "uikit/layout_parser.h"

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"

namespace uikit {
namespace {

using platform::Error;
namespace win32 = platform::win32;

void read_font(const pugi::xml_node& node, LayoutDocument& document) {
  Font font;
  font.id = node.attribute("id").as_int(static_cast<int>(document.fonts.size()));
  font.face = node.attribute("name").as_string();
  font.size = node.attribute("size").as_int(12);
  font.bold = node.attribute("bold").as_bool();
  font.underline = node.attribute("underline").as_bool();
  font.italic = node.attribute("italic").as_bool();
  font.shared = node.attribute("shared").as_bool();
  font.is_default = node.attribute("default").as_bool();
  if (font.is_default) document.default_font = font.id;
  document.fonts[font.id] = font;
}

void read_window_attributes(const pugi::xml_node& node, WindowAttributes& window) {
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    const std::string_view value = attribute.value();
    window.all.emplace(std::string(name), std::string(value));
    if (name == "size" || name == "mininfo") {
      const size_t comma = value.find(',');
      const int w = parse_length(value).value_or(0);
      const int h =
          comma == std::string_view::npos ? 0 : parse_length(value.substr(comma + 1)).value_or(0);
      (name == "size" ? window.width : window.min_width) = w;
      (name == "size" ? window.height : window.min_height) = h;
    } else if (name == "caption") {
      window.caption = parse_rect(value).value_or(Rect{});
    } else if (name == "showshadow") {
      window.show_shadow = parse_bool(value);
    } else if (name == "autodpi") {
      window.auto_dpi = parse_bool(value);
    } else if (name == "tooltipbkcolor") {
      window.tooltip_background = parse_color(value).value_or(window.tooltip_background);
    } else if (name == "tooltiptextcolor") {
      window.tooltip_text = parse_color(value).value_or(window.tooltip_text);
    }
  }
}

// A damaged skin must end in an error, not in a stack overflow: element nesting and include
// depth are bounded, and an include that is already being read is refused. The includes read in
// all are bounded too: files that each include the next several times would otherwise read a
// number of files growing with the power of the depth from a skin of a few kilobytes.
constexpr size_t kMaxNesting = 256;
constexpr size_t kMaxIncludeDepth = 16;
constexpr size_t kMaxIncludeReads = 1024;
constexpr size_t kMaxIncludeBytes = 16 * 1024 * 1024;
constexpr size_t kMaxLayoutBytes = 16 * 1024 * 1024;  // the layout file itself, apart

struct Build {
  const SkinArchive* skin;
  LayoutDocument& document;
  std::vector<std::string> includes;  // the includes being read, outermost first
  size_t include_reads = 0;           // the includes read so far, and their bytes
  size_t include_bytes = 0;
};

platform::Status read_include(const pugi::xml_node& node, size_t depth, Build& build);

// Builds the controls of `node`'s children under `parent`; fonts and includes are taken in.
// `depth` counts the elements around `node`, the ones around an include it came from included.
platform::Status build_children(const pugi::xml_node& node, Control* parent, size_t depth,
                                Build& build) {
  if (depth > kMaxNesting) return Error{win32::kInvalidData, "layout: elements nest too deep"};
  LayoutDocument& document = build.document;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view tag = child.name();
    if (tag == "Font") {
      read_font(child, document);
      continue;
    }
    if (tag == "Include") {
      if (auto included = read_include(child, depth + 1, build); !included) return included;
      continue;
    }
    if (tag == "Default" || tag == "Image") continue;
    std::unique_ptr<Control> control = create_control(tag);
    if (!control) return Error{win32::kInvalidData, "layout: unknown control " + std::string(tag)};
    for (const pugi::xml_attribute& attribute : child.attributes()) {
      control->set_attribute(attribute.name(), attribute.value());
    }
    Control* added = control.get();
    if (parent) {
      parent->add(std::move(control));
    } else if (!document.root) {
      document.root = std::move(control);
    } else {
      return Error{win32::kInvalidData, "layout: more than one root control"};
    }
    if (auto built = build_children(child, added, depth + 1, build); !built) return built;
  }
  return {};
}

// `depth` counts the elements around the include's content, in its own file and the ones around.
platform::Status read_include(const pugi::xml_node& node, size_t depth, Build& build) {
  const std::string source = node.attribute("source").as_string();
  if (!build.skin) return Error{win32::kFileNotFound, "layout: no skin for include " + source};
  for (const std::string& open : build.includes) {
    if (platform::path::equal_names(open, source)) {
      return Error{win32::kInvalidData, "layout: include " + source + " includes itself"};
    }
  }
  if (build.includes.size() >= kMaxIncludeDepth) {
    return Error{win32::kInvalidData, "layout: includes nest too deep at " + source};
  }
  if (++build.include_reads > kMaxIncludeReads) {
    return Error{win32::kInvalidData, "layout: too many includes at " + source};
  }
  // Read no more than what the bound leaves, so a small entry that inflates to gigabytes stops
  // at the bound instead of being inflated whole first.
  auto text = build.skin->read_within(source, kMaxIncludeBytes - build.include_bytes);
  if (!text && text.code() == win32::kFileTooLarge) {
    return Error{win32::kInvalidData, "layout: includes too large at " + source};
  }
  if (!text) return Error{win32::kFileNotFound, "layout: missing include " + source};
  build.include_bytes += text->size();
  pugi::xml_document included;
  if (!included.load_buffer(text->data(), text->size())) {
    return Error{win32::kInvalidData, "layout: unreadable include " + source};
  }
  build.includes.push_back(source);
  for (const pugi::xml_node& root : included.children()) {
    if (root.type() != pugi::node_element) continue;
    if (auto built = build_children(root, nullptr, depth, build); !built) return built;
  }
  build.includes.pop_back();
  return {};
}

}  // namespace

platform::Result<LayoutDocument> parse_layout_text(std::string_view xml, const SkinArchive* skin) {
  pugi::xml_document xml_document;
  const pugi::xml_parse_result parsed = xml_document.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    return Error{win32::kInvalidData, std::string("layout: ") + parsed.description()};
  }
  const pugi::xml_node window = xml_document.child("Window");
  if (!window) return Error{win32::kInvalidData, "layout: no Window element"};
  LayoutDocument document;
  read_window_attributes(window, document.window);
  Build build{.skin = skin, .document = document, .includes = {}};
  if (auto built = build_children(window, nullptr, 1, build); !built) return built.error();
  if (!document.root) return Error{win32::kInvalidData, "layout: no controls"};
  return document;
}

platform::Result<LayoutDocument> parse_layout(const SkinArchive& skin, std::string_view file) {
  auto text = skin.read_within(file, kMaxLayoutBytes);
  if (!text && text.code() == win32::kFileTooLarge) {
    return Error{win32::kInvalidData, "layout: " + std::string(file) + " is too large"};
  }
  if (!text) return Error{win32::kFileNotFound, "layout: missing " + std::string(file)};
  return parse_layout_text(*text, &skin);
}

}  // namespace uikit
