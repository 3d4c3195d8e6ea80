/*
 * Switches the calling thread to a C.UTF-8 character-type locale for the object's lifetime and
 * restores the previous one on destruction, leaving everything unchanged if that locale cannot be
 * made.
 */
#include "platform/utf8_locale.h"

#include <locale.h>

namespace platform {

ScopedUtf8Locale::ScopedUtf8Locale() {
  locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!made) return;  // the names stay in the process's locale
  locale_ = made;
  previous_ = ::uselocale(made);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (!locale_) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(locale_));
}

}  // namespace platform
