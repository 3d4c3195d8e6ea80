// The C.UTF-8 character-type locale for the *_l functions (towupper_l): the Unicode case tables,
// whatever the process's own locale is. Made once per module on first use.
//
// A stand-in library carries its own copy of this layer and is unloaded while its program goes
// on; the locale then goes with the module (its static holder is destroyed by the unload), so no
// locale is left behind that nothing points to any more.
#pragma once

#include <locale.h>

#include <atomic>

namespace platform::detail {

class CtypeLocale {
 public:
  CtypeLocale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~CtypeLocale() {
    if (locale_t made = locale_.exchange(nullptr)) ::freelocale(made);
  }
  CtypeLocale(const CtypeLocale&) = delete;
  CtypeLocale& operator=(const CtypeLocale&) = delete;

  // Null when the system has no C.UTF-8 locale (or the module is going away).
  locale_t get() const { return locale_.load(std::memory_order_acquire); }

 private:
  std::atomic<locale_t> locale_;
};

inline locale_t utf8_ctype_locale() {
  static const CtypeLocale locale;
  return locale.get();
}

}  // namespace platform::detail
