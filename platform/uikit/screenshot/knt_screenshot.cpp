// Tool of the window tests and the demo: saves the X display named by DISPLAY (the whole screen, or the top-level
// window whose title contains a text) as a PNG. Usage: knt_screenshot OUT.png [TITLE]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Windows come and go while the tool looks (a message box closing, a program ending): an error
// about one is counted, never fatal (Xlib's own handler would end the tool).
int x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

// The first mapped top-level window whose name contains `title`, or 0; under a window manager a
// top-level window is its frame, and the named window is looked for inside it (one level down).
// A window that is gone by the time it is asked about is passed over.
Window find_window(Display* display, Window root, const char* title, int levels = 2) {
  Window parent = 0, root_return = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    XTextProperty property{};
    if (XGetWMName(display, children[i], &property) && property.value) {
      if (std::strstr(reinterpret_cast<const char*>(property.value), title)) found = children[i];
      XFree(property.value);
    } else if (levels > 1) {
      found = find_window(display, children[i], title, levels - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: knt_screenshot OUT.png [TITLE]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "knt_screenshot: no display\n");
    return 1;
  }
  XSetErrorHandler(count_x_error);
  Window target = DefaultRootWindow(display);
  if (argc > 2) {
    target = find_window(display, target, argv[2]);
    if (!target) {
      std::fprintf(stderr, "knt_screenshot: no window titled %s\n", argv[2]);
      XCloseDisplay(display);
      return 1;
    }
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, target, &attributes)) {
    std::fprintf(stderr, "knt_screenshot: the window went away\n");
    XCloseDisplay(display);
    return 1;
  }
  const int errors_before = x_errors;
  cairo_surface_t* source = cairo_xlib_surface_create(display, target, attributes.visual,
                                                      attributes.width, attributes.height);
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  // cairo gives a surface in error, never null, when it cannot make one.
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "knt_screenshot: cannot capture %dx%d pixels\n", attributes.width,
                 attributes.height);
    cairo_surface_destroy(image);
    cairo_surface_destroy(source);
    XCloseDisplay(display);
    return 1;
  }
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  XSync(display, False);
  if (x_errors != errors_before) {
    std::fprintf(stderr, "knt_screenshot: the window went away during the capture\n");
    cairo_surface_destroy(image);
    cairo_surface_destroy(source);
    XCloseDisplay(display);
    return 1;
  }
  const cairo_status_t written = cairo_surface_write_to_png(image, argv[1]);
  cairo_surface_destroy(image);
  cairo_surface_destroy(source);
  XCloseDisplay(display);
  if (written != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "knt_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
