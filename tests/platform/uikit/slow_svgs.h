// SVG documents within every bound of the kit's check that take librsvg long to draw, for the
// tests of the kit's SVG worker.
#pragma once

#include <string>

#include <fmt/format.h>

namespace uikit {

// A document of the window's size, 600 x 460 (1,200 x 920 pixels at 200 %), holding `body`.
inline std::string window_svg(const std::string& body) {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="460">)~" + body + "</svg>";
}

// 10 uses of the level below on each of 6 levels: a million rectangles, a minute of librsvg.
inline std::string use_fan_out() {
  std::string body = R"~(<defs><rect id="u0" width="600" height="460" opacity=".5"/>)~";
  for (int level = 1; level <= 6; ++level) {
    body += fmt::format(R"~(<g id="u{}">)~", level);
    for (int use = 0; use < 10; ++use) body += fmt::format(R"~(<use href="#u{}"/>)~", level - 1);
    body += "</g>";
  }
  return window_svg(body + R"~(</defs><use href="#u6"/>)~");
}

// A stroked and filled path of 30,000 segments: half a minute of librsvg.
inline std::string long_path() {
  std::string d = "M0 0";
  for (int i = 0; i < 30000; ++i) d += fmt::format(" L{} {}", (i * 7919) % 600, (i * 4813) % 460);
  return window_svg(
      fmt::format(R"~(<path d="{}" stroke="#000" stroke-width="3" fill="#f00"/>)~", d));
}

}  // namespace uikit
