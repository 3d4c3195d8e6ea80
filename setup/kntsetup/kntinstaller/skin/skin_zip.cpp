// Build tool: writes the skin archive. Arguments: the output file, then one argument per entry,
// "<entry>" for a folder entry ending in '/', or "<entry>=<file>=<stored|deflated>".
#include <zip.h>

#include <cstdio>
#include <string>

// Each argument without '=' becomes a folder entry; with '=' it is split at the first and the last
// '=' into entry, source file and method. The exit code is 2 for usage, 1 for any libzip failure,
// 0 once the archive is closed.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: skin_zip OUT.zip ENTRY[=FILE=stored|deflated]...\n");
    return 2;
  }
  int error = 0;
  // Any earlier output is removed before the archive is opened, so it is always built from
  // nothing; a missing file only makes remove fail, which is ignored.
  std::remove(argv[1]);
  zip_t* archive = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    std::fprintf(stderr, "skin_zip: cannot create %s (%d)\n", argv[1], error);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t first = arg.find('=');
    if (first == std::string::npos) {
      const zip_int64_t dir = zip_dir_add(archive, arg.c_str(), ZIP_FL_ENC_UTF_8);
      if (dir < 0) {
        std::fprintf(stderr, "skin_zip: %s: %s\n", arg.c_str(), zip_strerror(archive));
        return 1;
      }
      (void)zip_file_set_mtime(archive, static_cast<zip_uint64_t>(dir), 1704067200, 0);
      continue;
    }
    // Splitting at the first and the last '=' lets the source path contain '=':
    // "a.png=x=y.png=stored" gives entry "a.png" and file "x=y.png".
    const size_t second = arg.rfind('=');
    const std::string entry = arg.substr(0, first);
    const std::string file = arg.substr(first + 1, second - first - 1);
    // Only the exact word "stored" stores; any other method text deflates at level 9.
    const bool stored = arg.substr(second + 1) == "stored";
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    const zip_int64_t index =
        source ? zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 ||
        zip_set_file_compression(archive, index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9) < 0) {
      std::fprintf(stderr, "skin_zip: %s: %s\n", entry.c_str(), zip_strerror(archive));
      return 1;
    }
    // A fixed time, so the same sources give the same archive.
    (void)zip_file_set_mtime(archive, index, 1704067200, 0);
  }
  // The archive is only written here, so a source file that cannot be read may only fail at this
  // point.
  if (zip_close(archive) < 0) {
    std::fprintf(stderr, "skin_zip: %s\n", zip_strerror(archive));
    return 1;
  }
  return 0;
}
