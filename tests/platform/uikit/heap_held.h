// The most heap some work holds at once, for the tests of what a decode costs. Under
// AddressSanitizer a freed block waits in the allocator's quarantine, so the resident size sums
// every block the work ever took: there the allocator's hooks count what is held at once, a block
// from when it is allocated to when it is freed (both blocks while realloc copies). Without the
// sanitizer there are no hooks and the resident size is the measure. Call it only in a forked
// child: the hooks stay installed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace uikit {

#if defined(__SANITIZE_ADDRESS__)
namespace heap_held_detail {
inline std::atomic<int64_t> held{0};
inline std::atomic<int64_t> peak{0};
inline void on_malloc(const volatile void*, size_t size) {
  const int64_t now = held += static_cast<int64_t>(size);
  for (int64_t was = peak.load(); now > was && !peak.compare_exchange_weak(was, now);) {
  }
}
inline void on_free(const volatile void* pointer) {
  if (pointer) held -= static_cast<int64_t>(__sanitizer_get_allocated_size(pointer));
}
}  // namespace heap_held_detail
#endif

// The most bytes `work` held at once on the heap, beyond what was held before; nullopt where the
// allocator cannot tell (a build without AddressSanitizer).
inline std::optional<uint64_t> heap_held_at_most(const std::function<void()>& work) {
#if defined(__SANITIZE_ADDRESS__)
  namespace d = heap_held_detail;
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(d::on_malloc, d::on_free) != 0;
  if (!installed) {
    work();
    return std::nullopt;
  }
  d::held = 0;
  d::peak = 0;
  work();
  return static_cast<uint64_t>(std::max<int64_t>(0, d::peak.load()));
#else
  work();
  return std::nullopt;
#endif
}

}  // namespace uikit
