/*
 * Builds 7z archives in memory for tests with libarchive, and finds byte offsets inside them.
 * make_7z writes each SzEntry as a header and then its data through a writer whose output callback
 * appends to a std::string, so the archive's bytes exist only in that string. offset_of searches
 * those bytes for a needle, for example to corrupt stored data. Any libarchive failure becomes a
 * std::runtime_error carrying the library's message.
 */
#include "sz_fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

#include "platform/utf8_locale.h"

namespace knt::test {

namespace {

// Frees through the matching libarchive call when the unique_ptr goes away, including when check
// throws part way.
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The write callback appends each block to the std::string given as client data and reports the
// whole block as written.
la_ssize_t append(archive*, void* data, const void* buffer, size_t size) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
  return static_cast<la_ssize_t>(size);
}

// ARCHIVE_OK and ARCHIVE_WARN pass; only the more serious failure codes throw.
void check(archive* a, int rc) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::string make_7z(const std::vector<SzEntry>& entries, SzMethod method) {
  // The writer turns names into UTF-16 through the locale.
  const platform::ScopedUtf8Locale utf8_names;
  std::string out;
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
  archive* a = writer.get();
  check(a, archive_write_set_format_7zip(a));
  check(a, archive_write_set_format_option(a, "7zip", "compression",
                                           method == SzMethod::Store ? "store" : "lzma2"));
  // A block size of 0 hands each write straight to the callback, with no padding to a block size.
  check(a, archive_write_set_bytes_per_block(a, 0));
  // out must outlive the writer, because the callback keeps writing into it until close.
  check(a, archive_write_open(a, &out, nullptr, append, nullptr));
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), e.mtime, 0);
    // Folders are written with size 0 whatever data the entry holds.
    archive_entry_set_size(entry.get(), e.folder ? 0 : static_cast<la_int64_t>(e.data.size()));
    check(a, archive_write_header(a, entry.get()));
    // An empty file gets its header only.
    if (!e.folder && !e.data.empty()) {
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) {
        throw std::runtime_error(archive_error_string(a));
      }
    }
  }
  // The 7z writer emits its headers on close, so out is complete only after this call.
  check(a, archive_write_close(a));
  return out;
}

size_t offset_of(const std::string& archive, const std::string& needle) {
  const size_t at = archive.find(needle);
  if (at == std::string::npos) throw std::runtime_error("not in the archive: " + needle);
  return at;
}

}  // namespace knt::test
