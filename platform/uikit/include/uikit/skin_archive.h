// The skin: a ZIP archive held in memory (the installer's resource 249), never written to disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace uikit {

class SkinArchive {
 public:
  // Opens the archive over a copy of `bytes`; `password` empty for none. 13 (invalid data) for
  // bytes that are not a ZIP archive.
  static platform::Result<SkinArchive> open(std::span<const uint8_t> bytes,
                                            std::string_view password);
  SkinArchive(SkinArchive&&) noexcept;
  SkinArchive& operator=(SkinArchive&&) noexcept;
  ~SkinArchive();

  // The most read() takes of one entry; a skin's entries are a few megabytes at most.
  static constexpr size_t kMaxEntryBytes = 64 * 1024 * 1024;

  // The bytes of one entry ("Layout/Layout.xml"), or nullopt when it is absent, unreadable or
  // larger than kMaxEntryBytes.
  std::optional<std::string> read(std::string_view entry) const;
  // The bytes of one entry, read by what it really holds and never more than `max_bytes` of
  // them: the reading stops as soon as the entry passes the bound, whatever it declares.
  // 2 when absent, 13 when unreadable (damaged, or holding other than its declared size),
  // 223 (file too large) past the bound.
  platform::Result<std::string> read_within(std::string_view entry, size_t max_bytes) const;
  bool contains(std::string_view entry) const;

  struct Impl;

 private:
  explicit SkinArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace uikit
