/*
 * Creates a cairo image surface, giving the caller either a usable surface or null, never one in
 * an error state.
 */
#include "uikit/surfaces.h"

namespace uikit {

cairo_surface_t* new_image_surface(cairo_format_t format, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

}  // namespace uikit
