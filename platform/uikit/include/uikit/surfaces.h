// cairo never returns null for a surface it cannot make (too large a side, too little memory): it
// returns an error surface without pixels, whose data is null and whose stride is 0, and writing
// its pixels writes through a null pointer. The kit makes every cairo surface through here.
#pragma once

#include <cairo.h>

namespace uikit {

// A new image surface, or null (never an error surface) when cairo cannot make it.
cairo_surface_t* new_image_surface(cairo_format_t format, int width, int height);

}  // namespace uikit
