// The shared helpers of skills_fixture.h.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "skills_fixture.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes exact; a file that cannot be opened gives an empty string, not an
  // error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  // Parent folders are made first, so a test can write deep into a fresh machine tree in one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // A missing folder gives an empty list instead of letting directory_iterator throw.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator order is unspecified, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The extra reference keeps the buffer alive after zip_close frees the archive, so the written
  // bytes can be read back below.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      // A name that is not UTF-8 (a control character) is stored as its bytes, flagged as none.
      if (index < 0) index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_GUESS);
      // File entries are stored uncompressed; folder entries skip this call.
      zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
    }
    EXPECT_GE(index, 0) << entry.name;
    // The mode goes in the upper 16 bits with a Unix host, so for example 0120777 << 16 marks a
    // link entry for a reader that honours Unix modes.
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16);
  }
  EXPECT_EQ(zip_close(archive), 0);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(buffer);
  return bytes;
}

SkillsTest::SkillsTest() {
  // CODEX_HOME is saved and cleared so the code under test uses the %USERPROFILE%\.codex home
  // built below; the destructor restores the old value, or leaves it unset if there was none.
  saved_codex_home_ = platform::env::get("CODEX_HOME");
  platform::env::unset("CODEX_HOME");
  home_ = *platform::env::get("USERPROFILE") + "\\.codex";
  skills_ = home_ + "\\skills";
}

SkillsTest::~SkillsTest() {
  if (saved_codex_home_) {
    platform::env::set("CODEX_HOME", *saved_codex_home_);
  } else {
    platform::env::unset("CODEX_HOME");
  }
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
