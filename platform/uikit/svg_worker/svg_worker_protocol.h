// What the kit and its SVG worker (svg_worker/main.cpp) say to each other over one stream socket,
// the worker's standard input. Both sides are built together, so the messages go as the structs'
// bytes.
//
//   worker: kReady once it has started
//   kit:    SvgRequest, then the document's bytes
//   worker: SvgSize (the document's size at 100 %; parsed = 0 when librsvg could not read it)
//   kit:    SvgDrawOrder (the pixel size the kit allows for it, 0 x 0 to draw nothing)
//   worker: SvgDrawn, then width x height cairo ARGB32 pixels, row after row, when drawn = 1
//
// The kit decides every bound: the worker draws nothing larger than the order says, and a
// request that passes its CPU time is ended by the worker itself as well (SIGPROF), in case the
// kit is gone.
#pragma once

#include <cstdint>

namespace uikit::svg_worker {

inline constexpr uint8_t kReady = 'R';

struct SvgRequest {
  uint32_t svg_bytes = 0;
  uint32_t cpu_limit_ms = 0;  // the worker's own limit on the request's CPU time
};

struct SvgSize {
  uint32_t parsed = 0;
  uint32_t reserved = 0;
  double width = 0;
  double height = 0;
};

struct SvgDrawOrder {
  int32_t width = 0;
  int32_t height = 0;
};

struct SvgDrawn {
  uint32_t drawn = 0;
};

}  // namespace uikit::svg_worker
