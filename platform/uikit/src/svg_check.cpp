#include "svg_check.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace uikit::detail {
namespace {

// Elements whose work comes from outside the document or is a filter's.
constexpr std::array<std::string_view, 4> kRefusedElements{"image", "filter", "include", "style"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The name without its namespace prefix ("xlink:href" is "href"), in lower case: librsvg knows
// its elements by their names in the SVG namespace, and any prefix may be bound to it.
std::string local_name(const char* name) {
  const std::string_view full(name);
  const size_t colon = full.rfind(':');
  return lower(colon == std::string_view::npos ? full : full.substr(colon + 1));
}

bool names_own_element(std::string_view reference) { return reference.starts_with('#'); }

// Whether every url() of a CSS or attribute value names an element of the document itself.
bool urls_are_own(std::string_view value) {
  const std::string text = lower(value);
  for (size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 1)) {
    size_t target = at + 4;
    while (target < text.size() && (std::isspace(static_cast<unsigned char>(text[target])) ||
                                    text[target] == '"' || text[target] == '\'')) {
      ++target;
    }
    if (!names_own_element(std::string_view(text).substr(target))) return false;
  }
  return true;
}

bool attribute_allowed(const pugi::xml_attribute& attribute) {
  const std::string name = local_name(attribute.name());
  const std::string_view value = attribute.value();
  if (name == "filter" || value.find('\\') != std::string_view::npos) return false;
  if (name == "href" && !names_own_element(value)) return false;
  if (name == "style" && lower(value).find("filter") != std::string::npos) return false;
  return urls_are_own(value);
}

bool declaration_allowed(const pugi::xml_node& declaration) {
  const pugi::xml_attribute encoding = declaration.attribute("encoding");
  return !encoding || lower(encoding.value()) == "utf-8";
}

bool element_allowed(const pugi::xml_node& element) {
  if (std::ranges::find(kRefusedElements, local_name(element.name())) != kRefusedElements.end()) {
    return false;
  }
  return std::ranges::all_of(element.attributes(), attribute_allowed);
}

class Checker : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    switch (node.type()) {
      case pugi::node_element: allowed_ = element_allowed(node); break;
      case pugi::node_declaration: allowed_ = declaration_allowed(node); break;
      case pugi::node_doctype:
      case pugi::node_pi: allowed_ = false; break;
      default: break;
    }
    return allowed_;
  }
  bool allowed() const { return allowed_; }

 private:
  bool allowed_ = true;
};

// Whether the bytes begin with markup, after a UTF-8 byte order mark and white space: a start
// that is no '<' could be read by librsvg's XML parser in another encoding than UTF-8.
bool begins_with_markup(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '<';
}

}  // namespace

bool svg_is_self_contained(std::string_view bytes) {
  if (!begins_with_markup(bytes) || bytes.find('\0') != std::string_view::npos) return false;
  pugi::xml_document document;
  constexpr unsigned kOptions =
      pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_pi;
  if (!document.load_buffer(bytes.data(), bytes.size(), kOptions, pugi::encoding_utf8)) {
    return false;
  }
  Checker checker;
  return document.traverse(checker) && checker.allowed();
}

}  // namespace uikit::detail
