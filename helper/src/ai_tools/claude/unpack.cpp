// Unpacking Claude.zip into the task folder, entry by entry in archive order.
#include <zip.h>

#include <fmt/format.h>

#include <array>
#include <memory>

#include "ai_tools/claude/claude.h"
#include "ai_tools/inventory/msix/query.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/host_path_sink.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace path = platform::path;
using Failure = common::Unexpected<std::string>;

// zip_discard closes the archive without writing anything back to it.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The Unix file-type bits and the symbolic-link type of a Unix mode, which the archive keeps in
// the upper 16 bits of an entry's external attributes.
constexpr zip_uint32_t kUnixTypeMask = 0xF000;
constexpr zip_uint32_t kUnixTypeLink = 0xA000;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The file is first opened through the platform layer, so that a missing or unreadable package
// gives that layer's message; libzip then opens it again by its host path.
common::Expected<Archive, std::string> open_archive(std::string_view package_path) {
  auto readable = platform::open_for_read(package_path);
  if (!readable) return Failure{fmt::format("open Claude.zip: {}", readable.error().message)};
  auto host = platform::host_path_for_sink(package_path);
  if (!host) return Failure{fmt::format("open Claude.zip: {}", host.error().message)};
  int code = 0;
  zip_t* archive = zip_open(host->c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    return Failure{fmt::format("open Claude.zip container: {}", zip_error_text(code))};
  }
  return Archive(archive);
}

bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // When the attributes cannot be read, the entry is not treated as a link.
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return ((attributes >> 16) & kUnixTypeMask) == kUnixTypeLink;
}

// "./": the archive's own root, which `bsdtar -C dir .` writes first.
bool names_root(std::string_view name) { return name == "." || name == "./" || name == ".\\"; }

// The name as the archive stores it: libzip's code-page guess would turn a control character
// into a printable one ("\x01" into a smiley) that no longer shows what the name holds.
bool has_control_character(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  return raw == nullptr || platform::text::has_control_character(raw);
}

// A trailing '/' or '\' marks a folder entry.
bool names_folder(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Copies the entry into `output`; an entry that holds more or less than it declared is refused,
// so the running total checked before the write is the most that can reach the disk.
TextResult copy_entry(zip_t* archive, zip_uint64_t index, uint64_t declared,
                      const std::string& output, platform::file_writer::WriteFolders& folders) {
  auto file = folders.create(output);
  if (!file) {
    return Failure{fmt::format("create Claude.zip output file failed: {}", file.error().message)};
  }
  std::unique_ptr<zip_file_t, EntryCloser> reader(zip_fopen_index(archive, index, 0));
  if (!reader) return Failure{fmt::format("extract {} failed: {}", output, zip_strerror(archive))};
  std::array<std::byte, 65536> buffer;
  uint64_t copied = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(reader.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return Failure{fmt::format("extract {} failed: {}", output, zip_file_strerror(reader.get()))};
    }
    if (got == 0) break;
    copied += static_cast<uint64_t>(got);
    // Checked before the write, so at most the declared size reaches the disk: with 100 declared
    // and a first read of 120 bytes, nothing is written.
    if (copied > declared) {
      return Failure{fmt::format("extract {} failed: the entry holds more than its declared size", output)};
    }
    if (auto written = file->write({buffer.data(), static_cast<size_t>(got)}); !written) {
      return Failure{fmt::format("extract {} failed: {}", output, written.error().message)};
    }
  }
  // An entry shorter than it declares is refused too, and commit is reached only when the sizes
  // match exactly.
  if (copied != declared) {
    return Failure{fmt::format("extract {} failed: the entry holds {} bytes but declares {}", output,
                               copied, declared)};
  }
  if (auto committed = file->commit(); !committed) {
    return Failure{fmt::format("extract {} failed: {}", output, committed.error().message)};
  }
  return {};
}

TextResult unpack_entry(zip_t* archive, zip_uint64_t index, std::string_view target,
                        uint64_t* total, platform::file_writer::WriteFolders& folders) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The entry's name and size must both be known, since the checks below rely on each.
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
      !(stat.valid & ZIP_STAT_SIZE)) {
    return Failure{fmt::format("read Claude.zip entry {}: {}", index, zip_strerror(archive))};
  }
  const std::string_view name = stat.name;
  // Links are refused before the name is looked at, including a link that names the root.
  if (is_link(archive, index)) return Failure{fmt::format("Claude.zip contains a symbolic link: {}", name)};
  // The root entry only ensures that the target exists, and adds nothing to the size total.
  if (names_root(name)) {
    if (auto made = platform::file_ops::create_directories(target); !made) {
      return Failure{fmt::format("create Claude.zip directory failed: {}", made.error().message)};
    }
    return {};
  }
  if (has_control_character(archive, index)) {
    return Failure{fmt::format("Claude.zip contains an unsafe path: {}", name)};
  }
  // Names that relative_entry_path turns down are refused, and nothing is written for them.
  auto relative = inventory::msix::relative_entry_path(name);
  if (!relative) return Failure{fmt::format("Claude.zip contains an unsafe path: {}", name)};
  // Overflow is checked before the addition: with the total at UINT64_MAX - 10, an entry of 11
  // bytes fails.
  if (stat.size > UINT64_MAX - *total) return Failure{"Claude.zip extracted size overflow"};
  *total += stat.size;
  // The total is the sum of declared sizes, and each entry is checked before any of its bytes are
  // written; folder entries add their declared size as well.
  if (*total > kExtractedSizeLimit) {
    return Failure{"Claude.zip extracted content exceeds the 8 GiB safety limit"};
  }
  const std::string output = path::join(target, *relative);
  if (names_folder(name)) {
    if (auto made = folders.make_folders(output); !made) {
      return Failure{fmt::format("create Claude.zip directory failed: {}", made.error().message)};
    }
    return {};
  }
  // The parent is made for every file, because an archive need not list a file's folders before
  // the file.
  if (auto made = folders.make_folders(path::parent(output)); !made) {
    return Failure{fmt::format("create Claude.zip parent failed: {}", made.error().message)};
  }
  return copy_entry(archive, index, stat.size, output, folders);
}

}  // namespace

// Entries are unpacked in archive order, and the first failure stops the run; what earlier entries
// wrote stays on disk.
TextResult unpack_package(std::string_view package_path, std::string_view target) {
  auto archive = open_archive(package_path);
  if (!archive) return Failure{archive.error()};
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  uint64_t total = 0;
  platform::file_writer::WriteFolders folders;  // each folder's names listed once, not per file
  // The size total and the folder cache are shared by all entries of the archive.
  for (zip_int64_t i = 0; i < count; ++i) {
    if (auto unpacked = unpack_entry(archive->get(), static_cast<zip_uint64_t>(i), target, &total,
                                 folders);
        !unpacked) {
      return unpacked;
    }
  }
  return {};
}

}  // namespace lumivane_lib::ai_tools::claude
