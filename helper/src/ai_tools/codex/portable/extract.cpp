/*
 * Unpacks every entry of an MSIX package into a destination folder and refuses the whole package
 * on the first entry it cannot place safely. extract_package walks the entries in archive order.
 * For each one it rejects symbolic links and unsafe names, adds the declared size to a running
 * total checked against the limit, and then makes a folder or streams the data through
 * write_entry. enclosed_name turns an archive name into a backslash-joined relative path that
 * cannot climb out of the destination. One WriteFolders object is shared by all entries of a
 * package, so folder creation and file creation go through the same state.
 */
#include "ai_tools/codex/portable/extract.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "ai_tools/codex/msix_archive.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/name_rules.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

// The file-type bits of a Unix mode kept in a ZIP entry's external attributes.
constexpr uint32_t kUnixTypeMask = 0170000;
// The Unix file-type value for a symbolic link within kUnixTypeMask.
constexpr uint32_t kUnixSymlink = 0120000;
// Entry data is read and written in 64 KiB pieces, so memory use stays the same whatever the
// entry's size.
constexpr size_t kChunkBytes = 64 * 1024;

// Lets Entry close the libzip entry on every return path of write_entry, including the early error
// returns.
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// A Unix-made ZIP keeps the file mode in the upper 16 bits of the external attributes. An entry
// whose attributes cannot be read, or that was made on another system, counts as not a link.
bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

// Copies the entry's data into a new file: exactly the size it declared, never more.
common::Expected<void, std::string> write_entry(zip_t* archive, zip_uint64_t index,
                                                std::string_view name, uint64_t declared,
                                                std::string_view path,
                                                platform::file_writer::WriteFolders& folders) {
  auto file = folders.create(path);
  if (!file) return common::unexpected(fmt::format("create extracted file: {}", file.error().message));
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return common::unexpected(fmt::format("extract {}: {}", name, zip_strerror(archive)));
  // One buffer is reused for every chunk of the entry.
  std::vector<std::byte> buffer(kChunkBytes);
  uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return common::unexpected(fmt::format("extract {}: {}", name, zip_file_strerror(entry.get())));
    }
    if (got == 0) break;
    written += static_cast<uint64_t>(got);
    // The check runs before the chunk is written. With 100 bytes declared and a first read of 150,
    // nothing from that read reaches the file.
    if (written > declared) {
      return common::unexpected(
          fmt::format("extract {}: entry holds more data than its declared size", name));
    }
    auto wrote = file->write(std::span(buffer.data(), static_cast<size_t>(got)));
    if (!wrote) return common::unexpected(fmt::format("extract {}: {}", name, wrote.error().message));
  }
  // A short entry would leave a silently truncated file in the payload.
  if (written != declared) {
    return common::unexpected(fmt::format("extract {}: entry holds {} bytes but declares {}", name,
                                          written, declared));
  }
  // The file is committed only after its byte count has matched the declared size exactly.
  if (auto committed = file->commit(); !committed) {
    return common::unexpected(fmt::format("extract {}: {}", name, committed.error().message));
  }
  return {};
}

}  // namespace

// Splits the name on both '/' and '\\', drops empty and "." parts, and lets ".." remove the last
// kept part. For example, "a/./b/../c.exe" keeps "a", pushes and pops "b", and yields "a\\c.exe".
// "../x" and "/x" give nullopt, and so does a name that reduces to nothing, such as "./".
std::optional<std::string> enclosed_name(std::string_view entry_name) {
  if (entry_name.empty() || entry_name.front() == '/' || entry_name.front() == '\\') {
    return std::nullopt;
  }
  std::vector<std::string_view> kept;
  size_t start = 0;
  // The loop runs to i == size so that the final component is handled without a trailing
  // separator.
  for (size_t i = 0; i <= entry_name.size(); ++i) {
    if (i != entry_name.size() && entry_name[i] != '/' && entry_name[i] != '\\') continue;
    const std::string_view component = entry_name.substr(start, i - start);
    start = i + 1;
    if (component.find(':') != std::string_view::npos ||
        component.find('\0') != std::string_view::npos) {
      return std::nullopt;  // a drive ("C:") or an alternate data stream
    }
    // Empty parts come from doubled or trailing separators, as in "dir//f" or "dir/".
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // A ".." with nothing kept would point above the destination.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    // A name Windows cannot hold (a device such as "CON", a trailing dot or space) would not
    // come out under the name the package gives it there.
    if (!platform::path::windows_can_hold_name(component)) return std::nullopt;
    kept.push_back(component);
  }
  if (kept.empty()) return std::nullopt;
  // The result always uses '\\', whatever separator the archive used.
  return fmt::format("{}", fmt::join(kept, "\\"));
}

// Returns the number of files written and the total of declared sizes, directories included. Any
// failure stops extraction and leaves the entries already written in place.
common::Expected<ExtractStats, std::string> extract_package(std::string_view package_path,
                                                            std::string_view destination,
                                                            uint64_t limit) {
  auto archive = open_msix(package_path);
  if (!archive) return common::unexpected(archive.error());
  zip_t* zip = archive->get();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  ExtractStats stats;
  platform::file_writer::WriteFolders folders;  // each folder's names listed once, not per file
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Without a name the entry cannot be placed, so an unreadable stat fails the whole package.
    if (zip_stat_index(zip, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      return common::unexpected(fmt::format("read MSIX entry {}: {}", i, zip_strerror(zip)));
    }
    const std::string_view name = stat.name;
    if (is_symbolic_link(zip, index)) {
      return common::unexpected(fmt::format("MSIX contains a symbolic link: {}", name));
    }
    // The stored name, not libzip's code-page reading of it, shows a control character.
    const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    const std::optional<std::string> relative =
        raw == nullptr || platform::text::has_control_character(raw) ? std::nullopt : enclosed_name(name);
    if (!relative) return common::unexpected(fmt::format("MSIX contains an unsafe path: {}", name));
    // When the size is not known it counts as 0, and write_entry then rejects the entry if it
    // yields any data at all.
    const uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    // Equivalent to declared + total > UINT64_MAX, but tested without wrapping the sum.
    if (declared > UINT64_MAX - stats.declared_bytes) {
      return common::unexpected(std::string("MSIX extracted size overflow"));
    }
    stats.declared_bytes += declared;
    // The limit is checked before anything of this entry is written, so extraction stops as soon
    // as the declared total passes it.
    if (stats.declared_bytes > limit) {
      return common::unexpected(
          std::string("MSIX extracted content exceeds the 8 GiB safety limit"));
    }
    const std::string target = platform::path::join(destination, *relative);
    // A name ending in a separator marks a directory entry, which only creates its folder and is
    // not counted in stats.files.
    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto made = folders.make_folders(target); !made) {
        return common::unexpected(fmt::format("create extracted directory: {}", made.error().message));
      }
      continue;
    }
    // Archives need not list a file's folders before the file, so the parent is made for every
    // file.
    if (auto made = folders.make_folders(platform::path::parent(target)); !made) {
      return common::unexpected(fmt::format("create extracted parent: {}", made.error().message));
    }
    if (auto wrote = write_entry(zip, index, name, declared, target, folders); !wrote) {
      return common::unexpected(wrote.error());
    }
    ++stats.files;
  }
  return stats;
}

}  // namespace lumivane_lib::ai_tools::codex::portable
