// A UTF-8 character type for the calling thread while the object lives, so that C libraries which
// convert names through the locale (libarchive's readers) hand out UTF-8 names even when the
// process runs in the "C" locale. Other threads are not affected.
#pragma once

namespace platform {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  void* locale_ = nullptr;    // the new locale, or null when it could not be made
  void* previous_ = nullptr;  // the thread's locale before
};

}  // namespace platform
