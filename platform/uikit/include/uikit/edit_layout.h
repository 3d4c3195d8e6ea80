// An edit field's whole text as pango laid it out for one font and scale, with what painting and
// clicks read from it: its size and its caret stops. The painter builds one when the field's
// text, font or scale changes and the field keeps it, so caret keys, selections and clicks lay
// nothing out again (a long line in many scripts costs far more to lay out than to draw).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/control.h"

using PangoLayout = struct _PangoLayout;

namespace uikit {

class EditLayout {
 public:
  // Takes `layout`, pango's layout of `text`, whose font and scale `key` names; lays out its
  // size and every caret stop once.
  EditLayout(PangoLayout* layout, std::string_view text, std::string key);

  // What the layout depends on besides the text: the font, the scale and the font options of
  // the target it was made for.
  const std::string& key() const { return key_; }
  PangoLayout* pango() const { return layout_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Every caret position, in the order of their offsets, with x from the text's start: each
  // character's leading edge (its right edge in a right-to-left run), and the text's end.
  const std::vector<RichEdit::CaretStop>& stops() const { return stops_; }

 private:
  struct Release {
    void operator()(PangoLayout* layout) const;
  };
  std::string key_;
  std::unique_ptr<PangoLayout, Release> layout_;
  int width_ = 0, height_ = 0;
  std::vector<RichEdit::CaretStop> stops_;
};

}  // namespace uikit
