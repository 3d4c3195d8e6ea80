// The kit's SVG worker: draws the SVG documents the kit sends on its standard input (a stream
// socket) with librsvg and cairo and answers their pixels there (svg_worker_protocol.h). librsvg
// cannot be stopped once it draws, and some documents within every size bound take seconds,
// gigabytes or an assertion's abort; here they cost only this process, which the kit ends when a
// request passes its CPU time, its memory or its deadline (src/svg_worker_process.h). The kit
// starts it from bytes it carries, with nothing of the kit's own state: it lives while the kit
// keeps its end of the socket open.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "svg_worker_protocol.h"

namespace uikit::svg_worker {
namespace {

constexpr int kChannel = 0;
// The most a request may hold (the kit sends at most 256 KiB) and the most one may draw (the kit
// orders at most 4,194,304 pixels).
constexpr uint32_t kMaxRequestBytes = 1u << 20;
constexpr int64_t kMaxPixels = int64_t{1} << 23;

bool read_all(void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(kChannel, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(kChannel, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// The request's CPU time, after which SIGPROF ends this process; 0 stops the count.
void limit_cpu(uint32_t milliseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  (void)::setitimer(ITIMER_PROF, &timer, nullptr);
}

// No core file of an abort, and, where no sanitizer reserves its own address space, no more
// address space than what the process holds now and a quarter of a GiB.
void limit_process() {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
#if !defined(__SANITIZE_ADDRESS__)
  FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm && std::fscanf(statm, "%lu", &pages) == 1) {
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                         (rlim_t{256} << 20);
    const rlimit address_space{bytes, bytes};
    (void)::setrlimit(RLIMIT_AS, &address_space);
  }
  if (statm) std::fclose(statm);
#endif
}

SvgSize size_of(RsvgHandle* handle) {
  SvgSize size;
  size.parsed = 1;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &size.width, &size.height)) {
    RsvgRectangle viewport{}, ink{};
    (void)rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, &viewport, nullptr);
    size.width = viewport.width;
    size.height = viewport.height;
  }
  return size;
}

// Draws the document over the whole of a new surface of the ordered size; null when it fails.
cairo_surface_t* draw(RsvgHandle* handle, SvgDrawOrder order) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, order.width,
                                                        order.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(order.width),
                               static_cast<double>(order.height)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr) &&
                     cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

bool send_pixels(cairo_surface_t* surface) {
  const SvgDrawn drawn{surface ? 1u : 0u};
  if (!write_all(&drawn, sizeof drawn)) return false;
  if (!surface) return true;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const size_t row = static_cast<size_t>(cairo_image_surface_get_width(surface)) * 4;
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
    if (!write_all(data + static_cast<size_t>(y) * stride, row)) return false;
  }
  return true;
}

// Answers one parsed document: its size, then its pixels at the size the kit orders.
bool answer(RsvgHandle* handle) {
  const SvgSize size = size_of(handle);
  SvgDrawOrder order;
  if (!write_all(&size, sizeof size) || !read_all(&order, sizeof order)) return false;
  if (order.width <= 0 || order.height <= 0) return true;
  if (int64_t{order.width} * order.height > kMaxPixels) return false;
  cairo_surface_t* surface = draw(handle, order);
  const bool sent = send_pixels(surface);
  if (surface) cairo_surface_destroy(surface);
  return sent;
}

// One request; false when the kit has gone or broke the protocol.
bool serve_one() {
  SvgRequest request;
  if (!read_all(&request, sizeof request) || request.svg_bytes > kMaxRequestBytes) return false;
  std::string svg(request.svg_bytes, '\0');
  if (!read_all(svg.data(), svg.size())) return false;
  limit_cpu(request.cpu_limit_ms);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                 svg.size(), &error);
  if (error) g_error_free(error);
  bool served = false;
  if (handle) {
    served = answer(handle);
    g_object_unref(handle);
  } else {
    const SvgSize unread;
    served = write_all(&unread, sizeof unread);
  }
  limit_cpu(0);
  return served;
}

}  // namespace
}  // namespace uikit::svg_worker

int main() {
  using namespace uikit::svg_worker;
  // The kit started this program from a descriptor it keeps as 3 (svg_worker_process.cpp).
  (void)::close(3);
  // Its name in a process list, rather than that descriptor's number.
  (void)::prctl(PR_SET_NAME, "knt-svg-worker");
  limit_process();
  if (!write_all(&kReady, 1)) return 1;
  while (serve_one()) {
  }
  // No exit handlers: nothing here needs them, and a sanitizer's leak report of librsvg's caches
  // would only be noise.
  _exit(0);
}
