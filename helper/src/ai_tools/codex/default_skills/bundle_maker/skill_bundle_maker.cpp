// Build-time tool: packs a skill bundle's source tree into a ZIP that is the same, byte for byte,
// whenever the sources are the same. Entries go in byte order of their paths, every entry gets
// one fixed time and fixed Unix modes, and files are deflated at one fixed level, so the bundle's
// SHA-256 (its version) changes only when a skill file does.
//
//   skill_bundle_maker [--folder-entries] <output.zip> <source folder>
//
// The source folder's top-level folders are the skills. With --folder-entries every folder also
// gets an entry of its own ("image2/", "image2/scripts/").
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 1 January 2026 00:00 as DOS date and time fields, set directly so that the build machine's
// time zone cannot change them; any fixed value would do.
constexpr zip_uint16_t kFixedDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kFixedDosTime = 0;
constexpr zip_uint32_t kFileMode = 0100644;
constexpr zip_uint32_t kScriptMode = 0100755;
constexpr zip_uint32_t kFolderMode = 040755;

struct Entry {
  std::string name;  // "/" separators; folders end with "/"
  fs::path source;   // empty for folders
};

bool is_script(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".py" || ext == ".sh" || ext == ".mjs" || ext == ".js";
}

std::vector<Entry> collect(const fs::path& root, bool folder_entries) {
  std::vector<Entry> entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    std::string name = item.path().lexically_relative(root).generic_string();
    if (item.is_directory()) {
      if (folder_entries) entries.push_back({name + "/", {}});
    } else if (item.is_regular_file()) {
      entries.push_back({std::move(name), item.path()});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool add_entry(zip_t* archive, const Entry& entry) {
  zip_int64_t index = -1;
  zip_uint32_t mode = kFolderMode;
  if (entry.source.empty()) {
    index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* data = zip_source_file(archive, entry.source.c_str(), 0, -1);
    if (data == nullptr) return false;
    index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return false;
    }
    if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 9) != 0) return false;
    mode = is_script(entry.source) ? kScriptMode : kFileMode;
  }
  if (index < 0) return false;
  return zip_file_set_dostime(archive, index, kFixedDosTime, kFixedDosDate, 0) == 0 &&
         zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool folder_entries = !args.empty() && args.front() == "--folder-entries";
  if (folder_entries) args.erase(args.begin());
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: skill_bundle_maker [--folder-entries] <output.zip> <folder>\n");
    return 2;
  }
  const fs::path output = args[0];
  const fs::path temporary = output.string() + ".tmp";
  fs::remove(temporary);
  int error = 0;
  zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) {
    std::fprintf(stderr, "skill_bundle_maker: cannot create %s (libzip error %d)\n",
                 temporary.c_str(), error);
    return 1;
  }
  for (const Entry& entry : collect(args[1], folder_entries)) {
    if (!add_entry(archive, entry)) {
      std::fprintf(stderr, "skill_bundle_maker: %s: %s\n", entry.name.c_str(),
                   zip_strerror(archive));
      zip_discard(archive);
      return 1;
    }
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "skill_bundle_maker: %s\n", zip_strerror(archive));
    zip_discard(archive);
    return 1;
  }
  fs::rename(temporary, output);
  return 0;
}
