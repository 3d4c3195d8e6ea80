/*
 * Mirrors the non-blank entries of the "Frontend" section of cfg.ini into a key file in the Codex
 * home. run_sync reads the source section and keeps the entries whose value is not blank. If none
 * remain, it removes the section from the target, and the file too once nothing else is left in
 * it. Otherwise it deletes the keys the target has but the source lacks, then writes the keys that
 * are new or changed. A missing source, an unknown Codex home, or a home that is not a folder ends
 * the sync quietly. Other failures come back as text that sync_key_file only logs.
 */
#include "ai_tools/codex/default_skills/key_file_sync.h"

#include <map>

#include <fmt/format.h>

#include "ai_tools/codex/default_skills/default_skills.h"
#include "common/shared_folder.h"
#include "common/unicode.h"
#include "logging/logger.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

using Entries = std::map<std::string, std::string>;  // byte order of the keys; the later wins

// The INI files and the Codex home are taken as the profile functions see them: through links.
bool is_regular_file(std::string_view path) {
  // Anything without the directory attribute counts as a file; failing to read the attributes
  // counts as not a file.
  auto attributes = platform::file_writer::get_attributes(path);
  return attributes && (*attributes & platform::file_writer::kAttributeDirectory) == 0;
}

bool is_folder(std::string_view path) {
  auto attributes = platform::file_writer::get_attributes(path);
  return attributes && (*attributes & platform::file_writer::kAttributeDirectory) != 0;
}

platform::Error invalid_data(std::string_view text) {
  return platform::Error{platform::win32::kInvalidData, std::string(text)};
}

// Blank values are dropped, but kept values stay as written: only the test trims. For example "a=
// " is dropped, while "a= x " keeps " x".
Entries usable_entries(const std::vector<IniEntry>& entries) {
  Entries usable;
  for (const IniEntry& entry : entries) {
    if (!common::trim_white_space(entry.value).empty()) usable[entry.key] = entry.value;
  }
  return usable;
}

// Whether the file holds nothing but white space (after its byte-order mark).
platform::Result<bool> holds_nothing(std::string_view path) {
  auto bytes = platform::file_ops::read_file(path);
  if (!bytes) return bytes.error();
  std::string text;
  // A UTF-16 LE byte-order mark means the rest is decoded from UTF-16. A UTF-8 mark is cut off,
  // and anything else is taken as raw bytes.
  if (bytes->starts_with("\xFF\xFE")) {
    text = platform::text::utf16_to_utf8(platform::text::le_bytes_to_utf16(
        std::string_view(*bytes).substr(2)));
  } else {
    text = bytes->starts_with("\xEF\xBB\xBF") ? bytes->substr(3) : *bytes;
  }
  return common::trim_white_space(text).empty();
}

// Without usable source entries the target keeps no "Frontend" section; the file itself goes
// only when that section was all it held.
// A missing target is already clear; a folder, or a target the machine cannot reach (a link out
// of it), is a failure to remove.
platform::Status clear_target(std::string_view target) {
  auto attributes = platform::file_writer::get_attributes(target);
  if (!attributes) {
    if (common::is_gone(attributes.error())) return {};
    return attributes.error();
  }
  if ((*attributes & platform::file_writer::kAttributeDirectory) != 0) {
    return platform::file_ops::delete_file(target);
  }
  const std::u16string section = platform::text::utf8_to_utf16(kFrontendSection);
  // With no key, the profile call removes the whole section.
  auto removed = platform::profile::write_private_profile_string(target, {.section = section, .key = std::nullopt, .value = std::nullopt});
  if (!removed) return removed;
  // Emptiness is checked only after the section is gone, so a file that still holds other sections
  // stays.
  auto empty = holds_nothing(target);
  if (!empty) return empty.error();
  if (!*empty) return {};
  platform::Status deleted = platform::file_ops::delete_file(target);
  // Another run's sync may have deleted it first.
  if (!deleted && common::is_gone(deleted.error())) return {};
  return deleted;
}

// NUL is rejected first because the profile API takes null-terminated strings, and an embedded NUL
// would cut the name short. With no value, the call removes just this key.
platform::Status delete_key(std::string_view target, std::string_view key) {
  for (std::string_view text : {kFrontendSection, key}) {
    if (auto checked = settings::reject_nul(text); !checked) return checked;
  }
  if (auto ensured = settings::ensure_ini_file(target); !ensured) return ensured;
  const std::u16string section = platform::text::utf8_to_utf16(kFrontendSection);
  const std::u16string key16 = platform::text::utf8_to_utf16(key);
  return platform::profile::write_private_profile_string(target,
                                                         {.section = section, .key = key16, .value = std::nullopt});
}

// Deletes the keys the source lacks, then writes the new and changed ones, in key order.
common::Expected<void, std::string> mirror_entries(std::string_view target, const Entries& source) {
  // When the target is not a regular file, nothing counts as existing and every source key is
  // written. Example: target {a=1, b=2} and source {a=1, c=3}: b is deleted, c is written, and a
  // is left alone.
  Entries existing;
  if (is_regular_file(target)) {
    auto read = read_frontend_section(target);
    if (!read) return common::unexpected(fmt::format("read {}: {}", target, read.error().message));
    for (IniEntry& entry : *read) existing[entry.key] = std::move(entry.value);
  }
  for (const auto& [key, value] : existing) {
    if (source.contains(key)) continue;
    if (auto deleted = delete_key(target, key); !deleted) {
      return common::unexpected(fmt::format("write {}: {}", target, deleted.error().message));
    }
  }
  for (const auto& [key, value] : source) {
    const auto found = existing.find(key);
    // An unchanged value is skipped, so a file that is already in sync is not rewritten.
    if (found != existing.end() && found->second == value) continue;
    if (auto written = settings::write_ini_value(target, kFrontendSection, key, value); !written) {
      return common::unexpected(fmt::format("write {}: {}", target, written.error().message));
    }
  }
  return {};
}

common::Expected<void, std::string> run_sync() {
  const std::string source_path = settings::config_ini_path();
  // Without a source file the target is not touched, not even cleared.
  if (!is_regular_file(source_path)) return {};
  auto source = read_frontend_section(source_path);
  if (!source) {
    return common::unexpected(
        fmt::format("read cfg.ini [{}]: {}", kFrontendSection, source.error().message));
  }
  const Entries usable = usable_entries(*source);
  auto home = codex_home();
  // With no home, or a home that is not a folder, the sync is skipped without an error.
  if (!home) return {};
  if (!is_folder(*home)) return {};
  const std::string target = platform::path::join(*home, kKeyFileName);
  if (usable.empty()) {
    if (auto cleared = clear_target(target); !cleared) {
      return common::unexpected(fmt::format("remove {}: {}", target, cleared.error().message));
    }
    return {};
  }
  return mirror_entries(target, usable);
}

}  // namespace

platform::Result<std::vector<IniEntry>> read_frontend_section(std::string_view path) {
  if (auto checked = settings::reject_nul(kFrontendSection); !checked) return checked.error();
  if (!is_regular_file(path)) return std::vector<IniEntry>{};
  const std::u16string section = platform::text::utf8_to_utf16(kFrontendSection);
  // A length two short of the buffer is how the profile API reports a section that did not fit.
  // Reaching it is therefore treated as too long, not read as a cut-off section.
  const std::u16string lines =
      platform::profile::get_private_profile_section(path, section, kSectionBufferUnits);
  if (lines.size() >= kSectionBufferUnits - 2) {
    return invalid_data("INI section exceeds the supported length");
  }
  std::vector<IniEntry> entries;
  size_t start = 0;
  // Lines are separated by NUL. A line without '=' or with a blank key is skipped. The key is
  // trimmed but the value is not: "  Api = v" gives key "Api" and value " v".
  while (start < lines.size()) {
    size_t end = lines.find(u'\0', start);
    if (end == std::u16string::npos) end = lines.size();
    const std::u16string_view line = std::u16string_view(lines).substr(start, end - start);
    start = end + 1;
    // One lone surrogate rejects the whole section, not just that line.
    if (common::has_lone_surrogate(line)) return invalid_data("INI section is not valid UTF-16");
    const std::string text = platform::text::utf16_to_utf8(line);
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string key = common::trim_white_space(std::string_view(text).substr(0, equals));
    if (key.empty()) continue;
    entries.push_back({std::move(key), text.substr(equals + 1)});
  }
  return entries;
}

void sync_key_file() {
  if (auto synced = run_sync(); !synced) {
    logging::logger(kLogTarget).warn("codex_key_file install_sync_failed detail={}",
                                     synced.error());
  }
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
