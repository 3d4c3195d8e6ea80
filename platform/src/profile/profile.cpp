#include "platform/profile.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <chrono>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "machine/posix/exclusive_lock.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/leftovers.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process_id.h"
#include "profile/profile_document.h"

namespace platform::profile {
namespace {

using detail::Document;
using detail::LineKind;

bool is_missing(const Error& error) {
  return error.code == win32::kFileNotFound || error.code == win32::kPathNotFound;
}

// The file's document, or nothing when the file does not exist.
Result<std::optional<Document>> load(std::string_view file) {
  auto bytes = file_ops::read_file(file);
  if (!bytes) {
    if (is_missing(bytes.error())) return std::optional<Document>();
    return bytes.error();
  }
  return std::optional<Document>(Document::parse(*bytes));
}

std::u16string without_enclosing_quotes(std::u16string value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::u16string cut(std::u16string text, uint32_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A new temporary file beside `file` that holds `bytes`, flushed to disk: its path.
Result<std::string> write_temporary(std::string_view file, std::string_view bytes) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary =
        fmt::format("{}.ini-{}-{}.tmp", file, current_process_id(), counter.fetch_add(1));
    auto created = create_new_file(temporary);
    if (!created) {
      if (created.error().code == win32::kFileExists) continue;
      // A new file is "not found" only when its folder is missing, which Windows reports as a
      // missing path.
      if (created.error().code == win32::kFileNotFound) {
        return make_error(win32::kPathNotFound, fmt::format("write {}", file));
      }
      return created.error();
    }
    Status written = created->write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (written) written = created->sync();
    created->close();
    if (!written) {
      (void)file_ops::remove_file(temporary);
      return written.error();
    }
    return temporary;
  }
  return make_error(win32::kFileExists, fmt::format("create a temporary file beside {}", file));
}

// Whether `name` is a temporary of write_temporary for the file named `file_name` (its spelling
// as any caller gives it): "<file name>.ini-<writer's pid>-<count>.tmp"; the writer's id.
std::optional<uint32_t> temporary_owner(std::string_view name, std::string_view file_name) {
  const size_t prefix = file_name.size() + std::string_view(".ini-").size();
  if (name.size() <= prefix || !path::equal_names(name.substr(0, file_name.size()), file_name) ||
      name.substr(file_name.size(), prefix - file_name.size()) != ".ini-") {
    return std::nullopt;
  }
  return leftovers::shaped_owner(name, {.prefix = std::string(name.substr(0, prefix)),
                                        .suffix = ".tmp",
                                        .fields = {leftovers::Field::Number}});
}

// A writer killed between its temporary file and the replace leaves the temporary: the next
// writer of the file in this process removes those whose writer no longer runs, once, so that a
// row of writes lists the folder once.
void sweep_dead_temporaries(std::string_view file) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  auto host = to_host(file);
  if (!host) return;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(host->string()).second) return;
  }
  const std::string file_name = path::file_name(file);
  (void)leftovers::sweep(path::parent(file),
                         {.suffix = ".tmp", .owner_of = [&](std::string_view name) {
                            return temporary_owner(name, file_name);
                          }});
}

// A reader that holds the file open without delete sharing refuses the replace with 32 for as
// long as it keeps it open, which for a reader of settings is a moment: the replace waits for it,
// a bounded number of times. Writers of the file never meet here: they hold its folder's lock.
constexpr int kReplaceAttempts = 50;
constexpr std::chrono::milliseconds kReplaceRetryDelay{20};

bool held_by_another(const Error& error) { return error.code == win32::kSharingViolation; }

// Replaces the file with `bytes` through a new temporary file beside it.
Status replace_file(std::string_view file, std::string_view bytes) {
  auto temporary = write_temporary(file, bytes);
  if (!temporary) return temporary.error();
  for (int attempt = 1;; ++attempt) {
    Status moved = file_ops::move_file(*temporary, file,
                                       {.replace_existing = true, .write_through = true});
    if (moved || !held_by_another(moved.error()) || attempt == kReplaceAttempts) {
      if (!moved) (void)file_ops::remove_file(*temporary);
      return moved;
    }
    clock().sleep_for(kReplaceRetryDelay);
  }
}

// The lock that orders the writers of `file` across the processes of the machine: its folder's,
// held from the load to the replace, so that two writers at once apply their changes one after
// the other and neither change is lost. A path the machine cannot map or a missing folder takes
// no lock; the write then fails as it always did (the load reports the path, the temporary file
// the missing folder).
Result<std::optional<ExclusiveLock>> lock_writers_of(std::string_view file) {
  auto host = to_host(file);
  if (!host) return std::optional<ExclusiveLock>();
  auto lock = ExclusiveLock::acquire_folder(host->parent_path());
  if (lock) return std::optional<ExclusiveLock>(std::move(*lock));
  if (lock.error().code == win32::kFileNotFound || lock.error().code == win32::kPathNotFound) {
    return std::optional<ExclusiveLock>();
  }
  return lock.error();
}

// Applies the request to the document; false when nothing had to change.
bool apply(Document& doc, const WriteRequest& request) {
  const auto header = doc.find_section(request.section);
  if (!request.key) {
    if (!header) return false;
    doc.erase_lines(*header, doc.section_end(*header));
    return true;
  }
  const std::u16string_view key = *request.key;
  const auto line = header ? doc.find_key(*header, key) : std::nullopt;
  if (!request.value) {
    if (!line) return false;
    doc.erase_lines(*line, *line + 1);
    return true;
  }
  if (line) {
    // The existing spelling of the key stays.
    const std::u16string name = detail::interpret_line(doc.text(*line)).name;
    doc.replace_line(*line, name + u"=" + std::u16string(*request.value));
    return true;
  }
  const std::u16string entry = std::u16string(key) + u"=" + std::u16string(*request.value);
  if (header) {
    doc.insert_line(doc.insertion_point(*header), entry);
  } else {
    doc.insert_line(doc.line_count(), u"[" + std::u16string(request.section) + u"]");
    doc.insert_line(doc.line_count(), entry);
  }
  return true;
}

}  // namespace

std::u16string get_private_profile_string(std::string_view file, const StringQuery& query) {
  const uint32_t limit = query.buffer_units == 0 ? 0 : query.buffer_units - 1;
  std::u16string fallback(query.default_value);
  while (!fallback.empty() && (fallback.back() == u' ' || fallback.back() == u'\t')) {
    fallback.pop_back();
  }
  auto loaded = load(file);
  if (!loaded || !*loaded) {
    win32::set_last_error(loaded ? win32::kFileNotFound : loaded.error().code);
    return cut(std::move(fallback), limit);
  }
  win32::set_last_error(win32::kSuccess);
  const Document& doc = **loaded;
  const auto header = doc.find_section(query.section);
  const auto line = header ? doc.find_key(*header, query.key) : std::nullopt;
  if (!line) return cut(std::move(fallback), limit);
  auto value = detail::interpret_line(doc.text(*line)).value;
  if (!value) return cut(std::move(fallback), limit);
  return cut(without_enclosing_quotes(std::move(*value)), limit);
}

Status write_private_profile_string(std::string_view file, const WriteRequest& request) {
  auto lock = lock_writers_of(file);
  if (!lock) return lock.error();
  auto loaded = load(file);
  if (!loaded) return loaded.error();
  const bool deleting = !request.key || !request.value;
  if (!*loaded && deleting) return {};
  Document doc = *loaded ? std::move(**loaded) : Document();
  if (!apply(doc, request)) return {};
  sweep_dead_temporaries(file);
  return replace_file(file, doc.serialize());
}

std::u16string get_private_profile_section(std::string_view file, std::u16string_view section,
                                           uint32_t buffer_units) {
  auto loaded = load(file);
  if (!loaded || !*loaded) {
    win32::set_last_error(loaded ? win32::kFileNotFound : loaded.error().code);
    return {};
  }
  win32::set_last_error(win32::kSuccess);
  const Document& doc = **loaded;
  const auto header = doc.find_section(section);
  if (!header) return {};
  std::u16string lines;
  const size_t end = doc.section_end(*header);
  for (size_t i = *header + 1; i < end; ++i) {
    const detail::LineMeaning meaning = detail::interpret_line(doc.text(i));
    if (meaning.kind != LineKind::Key) continue;
    lines += meaning.name;
    if (meaning.value) lines += u"=" + *meaning.value;
    lines += u'\0';
  }
  // The lines and one more NUL must fit; otherwise Windows keeps buffer_units - 2 units and
  // ends the buffer with two NULs.
  if (lines.size() + 1 <= buffer_units) return lines;
  return cut(std::move(lines), buffer_units < 2 ? 0 : buffer_units - 2);
}

Status create_unicode_profile(std::string_view file) {
  auto created = create_new_file(file);
  if (!created) return created.error();
  constexpr std::byte kMark[] = {std::byte{0xFF}, std::byte{0xFE}};
  Status written = created->write_all(kMark);
  if (written) written = created->sync();
  created->close();
  return written;
}

}  // namespace platform::profile
