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

  // The bytes of one entry ("Layout/Layout.xml"), or nullopt when it is absent or unreadable.
  std::optional<std::string> read(std::string_view entry) const;
  bool contains(std::string_view entry) const;

  struct Impl;

 private:
  explicit SkinArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace uikit
