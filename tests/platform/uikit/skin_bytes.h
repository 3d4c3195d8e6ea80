// A skin archive of the test's own entries, made in memory with libzip (deflated), and opened as
// the kit opens the installer's resource.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "uikit/skin_archive.h"

namespace uikit {

using SkinEntries = std::vector<std::pair<std::string, std::string>>;

inline std::string make_skin(const SkinEntries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(zip_source_tell(buffer)), '\0');
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

inline platform::Result<SkinArchive> open_skin(const std::string& bytes) {
  return SkinArchive::open({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "");
}

// A window of `size` ("600,460") holding `count` controls `width` wide side by side on a green
// view, control i showing the image `image_pattern` names with i in place of {}.
inline std::string pictures_layout(std::string_view image_pattern, int count, int width,
                                   std::string_view size) {
  std::string controls;
  for (int i = 0; i < count; ++i) {
    controls += fmt::format(R"~(<Control bkimage="{}" width="{}"/>)~",
                            fmt::format(fmt::runtime(image_pattern), i), width);
  }
  return fmt::format(
      R"~(<?xml version="1.0" encoding="utf-8"?><Window size="{}"><HorizontalLayout bkcolor="#FF00FF00">{}</HorizontalLayout></Window>)~",
      size, controls);
}

}  // namespace uikit
