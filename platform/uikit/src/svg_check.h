// Which SVG documents the kit hands to librsvg. librsvg draws into a surface of the size the kit
// allows, but it decodes what a document draws in from elsewhere (an <image>, a filter's image, an
// XInclude, a style sheet, an element of another document) at that content's own size, and it
// takes a data: URI as readily as a file: a 200 x 200 SVG may embed a 20,000 x 20,000 PNG. The
// skin's SVGs draw shapes and gradients and refer only to their own elements, so the kit renders
// no other kind: one that refers to anything outside itself or applies a filter is refused before
// librsvg parses it.
#pragma once

#include <string_view>

namespace uikit::detail {

// Whether `bytes` are an SVG document the kit renders: UTF-8 XML that begins with markup, without
// a document type (no entities) or processing instruction, with no <image>, <filter>, <style> or
// XInclude element and no filter property, and whose every href and url() names an element of
// its own ("#id"); no CSS escape either, so that no name or URL hides behind one.
bool svg_is_self_contained(std::string_view bytes);

}  // namespace uikit::detail
