/*
 * Unpacks a skill bundle's ZIP bytes from memory into a staging folder. The archive is opened
 * read-only, its entry count is checked against the bundle's max_entries, and an Extraction then
 * handles each entry in index order. For every entry the stored name is checked, links are
 * refused, and the entry becomes a folder or a committed file. One running total of declared file
 * sizes is held against kSizeLimit across all entries, and the first failing entry ends the
 * extraction with its error.
 */
#include "ai_tools/codex/default_skills/bundle_extract.h"

#include <zip.h>

#include <array>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "ai_tools/codex/default_skills/entry_path.h"
#include "platform/ascii.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

// zip_discard closes the archive without writing anything back, which suits a read-only archive.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

// Unix file type bits of the external attributes' upper half.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
// The Unix st_mode type for a symbolic link, compared against the upper 16 bits of the external
// attributes.
constexpr zip_uint32_t kUnixTypeLink = 0120000;
// One byte more than the limit, so that an entry that is larger than it says is noticed.
constexpr uint64_t kCopyLimit = kSizeLimit + 1;

// A flags value of 0 means libzip does not free the buffer, so the bundle's bytes must outlive the
// returned archive. The source is freed here only when opening fails, since a successful open
// takes it over.
common::Expected<Archive, std::string> open_archive(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::unexpected(fmt::format("open bundled skills ZIP: {}", text));
  }
  zip_error_fini(&error);
  return Archive(archive);
}

// When the attributes cannot be read, or the entry was not made on Unix, it is not treated as a
// link.
bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixTypeLink;
}

// Joins the checked components one by one onto the staging folder: "image2/scripts/a.py" becomes
// staging joined with image2, scripts and a.py.
std::string windows_path_of(std::string_view staging, const EntryPath& entry) {
  std::string path(staging);
  for (const std::string& component : entry.components) path = platform::path::join(path, component);
  return path;
}

// Copies the entry's bytes into the file, at most kCopyLimit of them; the count copied.
common::Expected<uint64_t, std::string> copy_entry(zip_t* archive, zip_uint64_t index,
                                                   platform::file_writer::ReplacingFile& file) {
  // Reads in 64 KiB pieces until end of data or until kCopyLimit bytes are copied, whichever comes
  // first.
  EntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) return common::unexpected(std::string(zip_strerror(archive)));
  std::array<std::byte, 65536> buffer;
  uint64_t copied = 0;
  // Example: with 10 bytes left below the limit, wanted is 10, not 65536, so the count never goes
  // past kCopyLimit.
  while (copied < kCopyLimit) {
    const uint64_t wanted = std::min<uint64_t>(buffer.size(), kCopyLimit - copied);
    const zip_int64_t got = zip_fread(reader.get(), buffer.data(), wanted);
    if (got < 0) return common::unexpected(std::string(zip_file_strerror(reader.get())));
    if (got == 0) break;
    if (auto written = file.write({buffer.data(), static_cast<size_t>(got)}); !written) {
      return common::unexpected(written.error().message);
    }
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

struct FileEntry {
  zip_uint64_t index = 0;
  std::string path;
  uint64_t declared_size = 0;
};

// The parent folder is made first and the file is committed only after its byte count matches the
// declared size, so a file that fails the check is never committed.
TextResult extract_file(zip_t* archive, const FileEntry& entry,
                        platform::file_writer::WriteFolders& folders) {
  const std::string parent = platform::path::parent(entry.path);
  if (parent.empty() || parent == entry.path) {
    return common::unexpected(fmt::format("invalid skill file path: {}", entry.path));
  }
  if (auto made = folders.make_folders(parent); !made) {
    return common::unexpected(fmt::format("create {}: {}", parent, made.error().message));
  }
  auto file = folders.create(entry.path);
  if (!file) return common::unexpected(fmt::format("create {}: {}", entry.path, file.error().message));
  auto copied = copy_entry(archive, entry.index, *file);
  if (!copied) return common::unexpected(fmt::format("extract {}: {}", entry.path, copied.error()));
  // Catches data both shorter and longer than the size in the entry's header; because of
  // kCopyLimit, "longer" shows up as one byte over.
  if (*copied != entry.declared_size) {
    return common::unexpected(fmt::format("bundled skill file size mismatch: {}", entry.path));
  }
  if (auto committed = file->commit(); !committed) {
    return common::unexpected(fmt::format("extract {}: {}", entry.path, committed.error().message));
  }
  return {};
}

// Shares one running size total and one WriteFolders across all entries of one archive; entry()
// must be called once per index.
class Extraction {
 public:
  Extraction(const SkillBundle& bundle, zip_t* archive, std::string_view staging)
      : bundle_(bundle), archive_(archive), staging_(staging) {}

  TextResult entry(zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Both the name and the size must be known, because the path check and the size limit depend
    // on them.
    if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
      return common::unexpected(
          fmt::format("read bundled skills ZIP entry {}: {}", index, zip_strerror(archive_)));
    }
    // The stored name, not libzip's code-page reading of it, shows a control character.
    const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    // Also fails when libzip gives no raw name at all.
    if (raw == nullptr || platform::text::has_control_character(raw)) {
      return common::unexpected(fmt::format("invalid bundled skill path: {}", stat.name));
    }
    // Refuses backslashes, colons, a leading "/", ".." that climbs out, a first component that is
    // not one of the bundle's skills, and names Windows cannot hold.
    auto checked = check_entry_path(stat.name, bundle_.skills);
    if (!checked) return common::unexpected(std::move(checked).error());
    if (is_link(archive_, index)) {
      return common::unexpected(
          fmt::format("symlinks are not allowed in bundled skills: {}", stat.name));
    }
    const std::string destination = windows_path_of(staging_, *checked);
    // Folder entries only create folders and add nothing to the size total.
    if (checked->is_folder) {
      if (auto made = folders_.make_folders(destination); !made) {
        return common::unexpected(fmt::format("create {}: {}", destination, made.error().message));
      }
      return {};
    }
    // Checked before the addition so the sum cannot wrap around.
    if (stat.size > std::numeric_limits<uint64_t>::max() - total_) {
      return common::unexpected(std::string("bundled skills ZIP size overflow"));
    }
    // Adds declared sizes, so a bundle over the limit is refused before this entry's bytes are
    // written.
    total_ += stat.size;
    if (total_ > kSizeLimit) {
      return common::unexpected(std::string("bundled skills ZIP exceeds size limit"));
    }
    return extract_file(archive_, {.index = index, .path = destination, .declared_size = stat.size},
                        folders_);
  }

 private:
  const SkillBundle& bundle_;
  zip_t* archive_;
  std::string staging_;
  uint64_t total_ = 0;
  platform::file_writer::WriteFolders folders_;  // each folder's names listed once, not per file
};

}  // namespace

// Stops at the first entry that fails and returns its error; an empty archive succeeds without
// writing anything.
TextResult extract_bundle(const SkillBundle& bundle, std::string_view staging) {
  auto archive = open_archive(bundle.zip);
  if (!archive) return common::unexpected(std::move(archive).error());
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  if (count < 0) {
    return common::unexpected(
        fmt::format("open bundled skills ZIP: {}", zip_strerror(archive->get())));
  }
  // Checked before any entry is read, so an archive with too many entries writes nothing.
  if (static_cast<uint64_t>(count) > bundle.max_entries) {
    return common::unexpected(fmt::format("bundled skills ZIP has too many entries: {}", count));
  }
  Extraction extraction(bundle, archive->get(), staging);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (auto done = extraction.entry(static_cast<zip_uint64_t>(index)); !done) return done;
  }
  return {};
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
